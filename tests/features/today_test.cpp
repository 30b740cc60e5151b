/*
 * Checks TodayModel's static text and sizing helpers directly, without building a model. Most
 * tests walk a table of inputs and expected strings, chosen at the edges where the wording, the
 * rounding or the step changes. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <limits>

#include "features/today/today_model.h"

using namespace ostrel;

namespace {

TEST(TodayModel, FormatWords) {
    // The count before rounding picks the form: 9999 is still under 10000, so it keeps one decimal
    // and becomes 10.0k, while 10000 is 10k. Halves round away from zero: 1250 gives 1.3k and
    // 10500 gives 11k.
    const std::pair<int64_t, QString> cases[] = {{0, "0"},         {999, "999"},      {-999, "-999"},
                                                 {1000, "1.0k"},   {1234, "1.2k"},    {1500, "1.5k"},
                                                 {1250, "1.3k"},   {9999, "10.0k"},   {10000, "10k"},
                                                 {10500, "11k"},   {123456, "123k"},  {-1500, "-1.5k"}};
    for (const auto& [n, text] : cases) EXPECT_EQ(TodayModel::formatWords(n), text) << n;
    // The saturated sums of absurd counts still print.
    EXPECT_TRUE(TodayModel::formatWords(std::numeric_limits<int64_t>::min()).startsWith("-9223372"));
    EXPECT_TRUE(TodayModel::formatWords(std::numeric_limits<int64_t>::max()).startsWith("9223372"));
}

TEST(TodayModel, StreakLabels) {
    // The last digit alone does not decide: 22 takes the form of 2, but 12 and 112 take that of 5.
    const std::pair<int64_t, QString> cases[] = {
        {0, "днів поспіль"},  {1, "день поспіль"},  {2, "дні поспіль"},   {3, "дні поспіль"},  {4, "дні поспіль"},
        {5, "днів поспіль"},  {11, "днів поспіль"}, {12, "днів поспіль"}, {20, "днів поспіль"}, {21, "днів поспіль"},
        {22, "дні поспіль"},  {112, "днів поспіль"}};
    for (const auto& [n, text] : cases) EXPECT_EQ(TodayModel::streakLabelFor(n), text) << n;
}

TEST(TodayModel, DateStringAndTooltips) {
    EXPECT_EQ(TodayModel::dateString(DateTime::local(2026, 3, 5)), "5 БЕРЕЗНЯ");
    EXPECT_EQ(TodayModel::dateString(DateTime::local(2026, 12, 14, 23, 59)), "14 ГРУДНЯ");
    EXPECT_EQ(TodayModel::dateString(DateTime::local(2027, 1, 1)), "1 СІЧНЯ");
    EXPECT_EQ(TodayModel::tooltip({DateTime::local(2026, 3, 5), 420, 35, {}}), "2026-03-05 — 420 сл · 35 хв");
    // With no words the minutes are dropped too, even though 35 are given.
    EXPECT_EQ(TodayModel::tooltip({DateTime::local(2026, 3, 5), 0, 35, {}}), "2026-03-05 — нічого");
}

// The panel's stops as a screen reader says them: figures in words, no ISO dates.
TEST(TodayModel, SpokenFiguresAndDays) {
    const std::tuple<int64_t, int64_t, int64_t, int64_t, QStringList> figures[] = {
        {720,
         28,
         6800,
         5,
         {"Сьогодні 720 слів", "28 хвилин за клавіатурою", "За тиждень 6,8 тисячі слів",
          "5 днів поспіль"}},
        {1,
         1,
         48000,
         1,
         {"Сьогодні 1 слово", "одна хвилина за клавіатурою", "За тиждень 48 тисяч слів",
          "1 день поспіль"}},
        {2,
         22,
         1000,
         3,
         {"Сьогодні 2 слова", "20 дві хвилини за клавіатурою", "За тиждень одна тисяча слів",
          "3 дні поспіль"}},
    };
    for (const auto& [today, minutes, week, streak, said] : figures) {
        WriterStats s;
        s.wordsToday = today;
        s.minutesToday = minutes;
        s.weekWords = week;
        s.streakDays = streak;
        QStringList spoken;
        for (const QVariantMap& row : TodayModel::statRowsFor(s))
            spoken << row.value("spoken").toString();
        // Comparing whole lists also catches a missing, extra or reordered row.
        EXPECT_EQ(spoken, said) << spoken.join(" | ").toStdString();
    }
    const std::pair<DailyActivity, QString> days[] = {
        {{DateTime::local(2026, 3, 5), 420, 35, {}}, "5 березня, 420 слів, 35 хвилин"},
        {{DateTime::local(2026, 12, 21), 1280, 51, {}}, "21 грудня, 1280 слів, 50 одна хвилина"},
        {{DateTime::local(2027, 1, 2), 0, 0, {}}, "2 січня, нічого"},
    };
    for (const auto& [day, said] : days) EXPECT_EQ(TodayModel::spokenDay(day), said);
}

TEST(TodayModel, Levels) {
    // A day's share of the maximum picks the level, and an exact quarter stays in the lower one:
    // 225 of 900 is level 1, 451 is just past half and so level 3.
    EXPECT_EQ(TodayModel::level(0, 900), 0);
    EXPECT_EQ(TodayModel::level(900, 900), 4);
    EXPECT_EQ(TodayModel::level(300, 900), 2);  // a third
    EXPECT_EQ(TodayModel::level(225, 900), 1);  // exactly a quarter
    EXPECT_EQ(TodayModel::level(451, 900), 3);
    EXPECT_EQ(TodayModel::level(675, 900), 3);  // exactly three quarters
    EXPECT_EQ(TodayModel::level(5, 0), 1);      // negative days make max 0
}

TEST(TodayModel, CellSizeIsClamped) {
    EXPECT_DOUBLE_EQ(TodayModel::cellSize(200, 21), 12);
    EXPECT_DOUBLE_EQ(TodayModel::cellSize(2000, 21), 28);
    // 21 columns of 20 and 20 gaps of 6 make 540. By the same sum a width of 200 leaves under 4
    // per cell and is raised to 12, and 2000 leaves about 89 and is cut to 28.
    EXPECT_DOUBLE_EQ(TodayModel::cellSize(21 * 20 + 20 * 6, 21), 20);
}

}  // namespace
