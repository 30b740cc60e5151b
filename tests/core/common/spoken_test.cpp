/*
 * Checks the Ukrainian wording made from numbers, sizes, speeds and short interface texts, as a
 * voice would say them. The first tables fix the parts: rounding, the choice of plural form and
 * the gender of one and two. The last table passes whole lines through spokenText, where these
 * parts meet separators, dates, units and error messages.
 */
#include "core/common/spoken.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

TEST(SpokenNumber, Table) {
    const std::tuple<double, int, QString> cases[] = {
        {286, 0, "286"},  {6.8, 1, "6,8"}, {1.0, 1, "1"},   {1.05, 2, "1,05"},
        {2.50, 2, "2,5"}, {0, 1, "0"},     {-0.01, 1, "0"},
    };
    for (const auto& [value, digits, text] : cases)
        EXPECT_EQ(spokenNumber(value, digits), text) << value;
}

// The last digits choose the form: 21 goes with 1 and 22 with 2, but 11 to 14 take the form of 5,
// and so does 111. A fraction has a form of its own, as in "1,5 кілобайта". The form follows the
// rounded number: 1536 bytes are 1.5 units, which with no digits becomes 2 and so "кілобайти".
TEST(SpokenBytes, PluralFormsAndScale) {
    const std::tuple<double, int, QString> cases[] = {
        {1, 0, "1 байт"},
        {2, 0, "2 байти"},
        {4, 0, "4 байти"},
        {5, 0, "5 байтів"},
        {11, 0, "11 байтів"},
        {12, 0, "12 байтів"},
        {14, 0, "14 байтів"},
        {21, 0, "21 байт"},
        {22, 0, "22 байти"},
        {111, 0, "111 байтів"},
        {286, 0, "286 байтів"},
        {286, 1, "286 байтів"},
        {0, 1, "0 байтів"},
        {-3, 1, "0 байтів"},
        {1024, 1, "1 кілобайт"},
        {1536, 1, "1,5 кілобайта"},
        {3 * 1024, 1, "3 кілобайти"},
        {5.0 * 1024 * 1024, 1, "5 мегабайтів"},
        {2.3 * 1024 * 1024, 1, "2,3 мегабайта"},
        {1024.0 * 1024 * 1024, 1, "1 гігабайт"},
        {1536, 0, "2 кілобайти"} /* rounded as the shown size is */,
    };
    for (const auto& [bytes, digits, text] : cases)
        EXPECT_EQ(spokenBytes(bytes, digits), text) << bytes << "/" << digits;
}

// A final one or two is split off as a word so that it can agree with the noun: 21 becomes "20
// одна" and 101 becomes "100 одна". 11 and 12 stay in figures, because they don't end in a
// separate one or two when spoken.
TEST(SpokenCount, FeminineNounsTakeOneAndTwoInTheirOwnGender) {
    const CountedNoun thousand{"тисяча", "тисячі", "тисяч", "тисячі", true};
    const std::tuple<double, int, QString> cases[] = {
        {1, 0, "одна тисяча"},       {2, 0, "дві тисячі"},     {3, 0, "3 тисячі"},
        {5, 0, "5 тисяч"},           {11, 0, "11 тисяч"},      {12, 0, "12 тисяч"},
        {21, 0, "20 одна тисяча"},   {22, 0, "20 дві тисячі"}, {48, 0, "48 тисяч"},
        {101, 0, "100 одна тисяча"}, {6.8, 1, "6,8 тисячі"},   {1.0, 1, "одна тисяча"},
    };
    for (const auto& [value, digits, text] : cases)
        EXPECT_EQ(spokenCount(value, digits, thousand), text) << value;
}

// The forms for one and for two to four are spelled alike here, so only 5 and 11 show a different
// ending.
TEST(SpokenUpdates, Table) {
    const std::pair<int64_t, QString> cases[] = {{1, "1 оновлення"},
                                                 {2, "2 оновлення"},
                                                 {5, "5 оновлень"},
                                                 {11, "11 оновлень"},
                                                 {21, "21 оновлення"}};
    for (const auto& [n, text] : cases) EXPECT_EQ(spokenUpdates(n), text) << n;
}

TEST(SpokenSpeed, WordsOrNothing) {
    EXPECT_EQ(spokenSpeed(2.3 * 1024 * 1024), "2,3 мегабайта за секунду");
    EXPECT_EQ(spokenSpeed(512), "512 байтів за секунду");
    EXPECT_EQ(spokenSpeed(0), "");
}

// Middle dots become commas, and empty pieces between them vanish. The case follows the sentence:
// "1 хв" alone is "одна хвилина", but before "тому" it is "одну хвилину". A dash standing for a
// missing value is said as "немає". For a server error, the phrase of code 500 is translated and
// that of 418 is dropped.
TEST(SpokenText, TheHubsOwnLinesInWords) {
    const std::pair<QString, QString> cases[] = {
        {"Встановити · 286 B", "Встановити, 286 байтів"},
        {"Оновити · 1.5 MB", "Оновити, 1,5 мегабайта"},
        {"Tamrin · Розділ 12 · 48k слів", "Tamrin, Розділ 12, 48 тисяч слів"},
        {"6.8k", "6,8 тисячі"},
        {"1.0k", "одна тисяча"},
        {"✓ Встановлено", "Встановлено"},
        {"Встановлено · v1.4.0", "Встановлено, v1.4.0"},
        {"v2.4.1 → v2.5.0", "з 2.4.1 до 2.5.0"},
        {"Доступне оновлення: v1.0 → v1.1", "Доступне оновлення: з 1.0 до 1.1"},
        {"2025-03-07 — 720 сл · 28 хв", "7 березня 2025 року — 720 слів, 28 хвилин"},
        {"2025-03-01 — 1 сл · 1 хв", "1 березня 2025 року — 1 слово, одна хвилина"},
        {"Writer — тихий редактор", "Writer — тихий редактор"} /* a dash in prose stays */,
        {"v2.4.1 (2025-03-07)", "v2.4.1 (7 березня 2025 року)"},
        {"2025-13-07", "2025-13-07"} /* no such month: left as it is */,
        {"1.2 MB / 5.0 MB", "1,2 мегабайта з 5 мегабайтів"},
        {"512.0 KB/s", "512 кілобайтів за секунду"},
        {"·  2 СІЧНЯ", "2 СІЧНЯ"},
        {"Помилка завантаження: сервер відповів кодом 500 (Internal Server Error)",
         "Помилка завантаження: сервер відповів кодом 500, внутрішня помилка сервера"},
        {"Помилка завантаження: сервер відповів кодом 599 (Whatever (it) says)",
         "Помилка завантаження: сервер відповів кодом 599 (Whatever (it) says)"} /* nested: not a
                                                                                    reason phrase */
        ,
        {"Помилка завантаження: сервер відповів кодом 418 (I'm a teapot)",
         "Помилка завантаження: сервер відповів кодом 418"},
        {"Розділ 12", "Розділ 12"},
        {"Tamrin · Розділ 12 · 48k слів · 3 год тому",
         "Tamrin, Розділ 12, 48 тисяч слів, 3 години тому"},
        {"Tamrin · 6.8k слів · 2 дн тому", "Tamrin, 6,8 тисячі слів, 2 дні тому"},
        {"1 хв тому", "одну хвилину тому"},
        {"21 год тому", "20 одну годину тому"},
        {"5 дн тому", "5 днів тому"},
        {"1 дн тому", "1 день тому"},
        {"Тариф: Free. Поновлюється: —. Цей акаунт",
         "Тариф: Free. Поновлюється: немає. Цей акаунт"},
        {"Платформи: —", "Платформи: немає"},
        {"Слов 5 хвилин", "Слов 5 хвилин"} /* full words stay */,
        {"Blake 5k", "Blake 5 тисяч"},
        {"macOS 14.2 KBuild", "macOS 14.2 KBuild"} /* not a unit */,
        {"Tamrin ·· Halvo •  · Vela", "Tamrin, Halvo, Vela"},
        {", Tamrin , , Halvo ,  ", "Tamrin , Halvo"},
        {"Розділ 12   із  40", "Розділ 12 із 40"},
        {"Tamrin\u00a0\u00a0· 12", "Tamrin\u00a0\u00a0, 12"} /* a no-break space is kept */,
    };
    for (const auto& [shown, said] : cases)
        EXPECT_EQ(spokenText(shown), said) << shown.toStdString();
}

}  // namespace
