/*
 * Writes small JSON files into the activity folder of a temporary store and checks what comes out
 * once they are read, summed per day and reduced to figures for today, the week and the streak.
 * The clock is pinned, so entries are dated in days ago and fall inside or outside the 21-day
 * window whenever the suite runs. One repository serves a whole test, so a second read builds on
 * what it remembers of the first. The last test puts it behind a provider container and a file
 * watch, and waits on the event loop for changes to arrive.
 */
#include <gtest/gtest.h>

#include <limits>

#include <QDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "core/common/log.h"
#include "core/storage/shared_store.h"
#include "core/sync/activity.h"
#include "core/sync/projects.h"
#include "core/sync/sibling_files_watch.h"
#include "support/test_support.h"

using namespace ostrel;

namespace {

// Today is 14 December 2026 at 15:30 local time.
DateTime fixedNow() { return DateTime::local(2026, 12, 14, 15, 30); }

// Gives the date daysAgo days before fixedNow(): day(0) is 2026-12-14 and day(20) is 2026-11-24.
// At 15:30 a one-hour clock change in between cannot push the result onto a neighbouring date.
QString day(int daysAgo) {
    // One day is 86,400,000,000 microseconds, more than a 32-bit int holds, so the product is
    // 64-bit from its first factor.
    const DateTime d = fixedNow().addMicroseconds(-int64_t(daysAgo) * 24 * 3600 * 1'000'000);
    const auto f = d.fields();
    return QStringLiteral("%1-%2-%3").arg(f.year).arg(f.month, 2, 10, QChar('0')).arg(f.day, 2, 10, QChar('0'));
}

class ActivityTest : public ::testing::Test {
protected:
    void SetUp() override {
        shared = test::await(SharedStore::open());
        repo = std::make_shared<ActivityRepository>(shared, fixedNow);
    }
    void file(const QString& name, const QByteArray& text) {
        QDir().mkpath(shared->root() + "/activity");
        test::writeFile(shared->root() + "/activity/" + name, text);
    }
    // Builds one app's document from tuples of days ago, words and minutes: {1, 50, 5} becomes an
    // entry dated 2026-12-13 with 50 words and 5 minutes. A day may repeat, since nothing is
    // merged here. appId goes in unescaped, so it must hold no quotes or backslashes.
    QByteArray days(std::initializer_list<std::tuple<int, int, int>> entries, const char* appId = "tamrin") {
        QByteArray list;
        for (auto [ago, words, minutes] : entries) {
            if (!list.isEmpty()) list += ",";
            list += QStringLiteral(R"({"date":"%1","wordsWritten":%2,"minutesActive":%3})").arg(day(ago)).arg(words).arg(minutes).toUtf8();
        }
        return QByteArray(R"({"appId":")") + appId + R"(","days":[)" + list + "]}";
    }
    WriterStats stats() { return WriterStats::fromWindow(test::await(repo->readAggregated())); }

    test::TempHome home;
    std::shared_ptr<SharedStore> shared;
    std::shared_ptr<ActivityRepository> repo;
};

// Seven days of November, 24 to 30, and fourteen of December make 21; days without entries are
// present as zeros.
TEST_F(ActivityTest, EmptyFolderGivesTwentyOneZeroDaysEndingToday) {
    const auto window = test::await(repo->readAggregated());
    ASSERT_EQ(window.size(), 21);
    EXPECT_EQ(window.first().date, DateTime::local(2026, 11, 24));
    EXPECT_EQ(window.last().date, DateTime::local(2026, 12, 14));
    EXPECT_EQ(stats(), WriterStats{});
    EXPECT_TRUE(QDir(shared->root() + "/activity").exists());
}

// Today adds up across both files and within one: 300 + 10 + 300 words and 20 + 1 + 25 minutes.
// Yesterday's 50 words bring the week to 660.
TEST_F(ActivityTest, AppsAndEntriesOfTheSameDaySum) {
    file("tamrin.json", days({{0, 300, 20}, {0, 10, 1}, {1, 50, 5}}));
    file("halvo.json", days({{0, 300, 25}}, "halvo"));
    const WriterStats s = stats();
    EXPECT_EQ(s.wordsToday, 610);
    EXPECT_EQ(s.minutesToday, 46);
    EXPECT_EQ(s.weekWords, 660);
    EXPECT_EQ(s.streakDays, 2);
}

// Other programs write these numbers: sums pin at the limits instead of wrapping.
TEST_F(ActivityTest, AbsurdCountsSaturate) {
    const QByteArray huge = QByteArray::number(std::numeric_limits<int64_t>::max());
    const QByteArray lowest = QByteArray::number(std::numeric_limits<int64_t>::min());
    file("a.json", R"({"appId":"a","days":[{"date":")" + day(0).toUtf8() + R"(","wordsWritten":)" + huge +
                       R"(,"minutesActive":)" + lowest + "}]}");
    // Today holds the maximum twice and yesterday once more, so the sum of a day and the sum of
    // the week would each overflow.
    file("b.json", R"({"appId":"b","days":[{"date":")" + day(0).toUtf8() + R"(","wordsWritten":)" + huge +
                       R"(,"minutesActive":)" + lowest + R"(},{"date":")" + day(1).toUtf8() + R"(","wordsWritten":)" +
                       huge + "}]}");
    const WriterStats s = stats();
    EXPECT_EQ(s.wordsToday, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(s.minutesToday, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(s.weekWords, std::numeric_limits<int64_t>::max());
}

// One bad entry drops its whole file: 12.5 and even 12.0 are refused as word counts, and so is an
// unreadable date. A missing or null days list is accepted as no days. The ending must be
// lower-case .json; the three files with other endings carry 1000 words each, so reading one would
// show in the sum.
TEST_F(ActivityTest, BrokenAndForeignFilesAreSkipped) {
    file("good.json", days({{0, 100, 10}}));
    file("fraction.json", R"({"appId":"x","days":[{"date":")" + day(0).toUtf8() + R"(","wordsWritten":12.5}]})");
    file("float.json", R"({"appId":"x","days":[{"date":")" + day(0).toUtf8() + R"(","wordsWritten":12.0}]})");
    file("nodays.json", R"({"appId":"x"})");
    file("nullday.json", R"({"appId":"x","days":null})");
    file("badapp.json", R"({"appId":5,"days":[]})");
    file("baddate.json", R"({"appId":"x","days":[{"date":"вчора","wordsWritten":5}]})");
    file("notjson.json", "{");
    file("array.json", "[]");
    file("writing.json.tmp", days({{0, 1000, 1}}));
    file("notes.txt", days({{0, 1000, 1}}));
    file("UPPER.JSON", days({{0, 1000, 1}}));
    QDir().mkpath(shared->root() + "/activity/nested.json");
    EXPECT_EQ(test::await(repo->readAll()).size(), 3);  // good, nodays, nullday
    EXPECT_EQ(stats().wordsToday, 100);
}

// A sibling's FIFO or link to a device is skipped, and a file past the bound too,
// with a log line, like a broken one; a link to a real file counts.
TEST_F(ActivityTest, OnlyRegularFilesWithinTheBoundAreRead) {
    file("good.json", days({{0, 100, 10}}));
    // Without the .json ending this file does not count under its own name, so its 20 words enter
    // once, through the link.
    file("real", days({{0, 20, 2}}, "linked"));
    QByteArray padded = days({{0, 3, 1}}, "padded");
    // Trailing blanks are valid JSON, so this file stays good at exactly kMaxFileBytes, which is
    // still allowed. One more blank puts the next file past the bound.
    padded += QByteArray(ActivityRepository::kMaxFileBytes - padded.size(), ' ');
    file("at-bound.json", padded);
    file("past-bound.json", padded + ' ');
    const QString folder = shared->root() + "/activity";
    // Opening the pipe to read would wait for a writer that never comes, and /dev/zero has no end.
    // The link target "real" is relative, so it resolves inside the same folder.
    ASSERT_EQ(test::sh(R"(mkfifo "$1/pipe.json" && ln -s /dev/zero "$1/zero.json" && ln -s real "$1/linked.json")",
                       {folder}), 0);
    LogCapture log;
    EXPECT_EQ(test::await(repo->readAll()).size(), 3);  // good, linked, at-bound
    EXPECT_EQ(stats().wordsToday, 123);
    QStringList lines = log.lines();
    lines.sort();
    // The folder has been read twice by now, through readAll() and stats(), so the same line may
    // have been logged twice.
    lines.removeDuplicates();
    // The listing already passes over what is no file; the reader only sees the large one.
    EXPECT_EQ(lines, (QStringList{"[ActivityRepository] " + folder + "/past-bound.json: larger than 4194304 bytes, skipped"}));
}

// Parsing a file as large as the bound allows must not hold up the window.
TEST_F(ActivityTest, FilesAreReadWhileTheEventLoopRuns) {
    QByteArray big = R"({"appId":"tamrin","days":[)";
    const QByteArray entry = QStringLiteral(R"({"date":"%1","wordsWritten":1,"minutesActive":1,"projectsTouched":["%2"]})")
                                 .arg(day(0), QString(40, 'x'))
                                 .toUtf8();
    int count = 0;
    // The 3 leaves room for a comma and the closing "]}", so the text stays below the bound. At
    // 119 bytes an entry this makes about 35,000 of them.
    while (big.size() + entry.size() + 3 < ActivityRepository::kMaxFileBytes) {
        if (count++) big += ',';
        big += entry;
    }
    big += "]}";
    file("tamrin.json", big);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    const QList<AppActivity> apps = test::await(repo->readAll(), std::chrono::seconds(60));
    ASSERT_EQ(apps.size(), 1);
    // readAll() keeps entries as they were written; although they share one date, they are not
    // merged at this stage.
    EXPECT_EQ(apps[0].days.size(), count);
    EXPECT_GT(ticks, 2) << "the window kept running while the file was read";
}

TEST_F(ActivityTest, OnlyTheWindowCounts) {
    file("a.json", days({{25, 999, 9}, {7, 500, 5}, {6, 40, 4}, {20, 3, 1}}));
    const auto window = test::await(repo->readAggregated());
    EXPECT_EQ(window.first().wordsWritten, 3);  // 20 days ago is the first day
    EXPECT_EQ(stats().weekWords, 40);           // today and the six days before it
}

// The streak counts back from today and stops at the first gap: with day 3 missing, day 4 no
// longer counts. Without an entry for today it is 0, however long the run before.
TEST_F(ActivityTest, Streaks) {
    file("a.json", days({{1, 5, 1}, {2, 5, 1}, {3, 5, 1}}));
    EXPECT_EQ(stats().streakDays, 0);  // nothing today
    file("a.json", days({{0, 5, 1}, {1, 5, 1}, {2, 5, 1}, {4, 5, 1}}));
    EXPECT_EQ(stats().streakDays, 3);
    // Thirty days in a row give 21, because the streak is taken from the window and cannot see
    // further back. Entries without minutesActive count all the same.
    QByteArray every = R"({"appId":"a","days":[)";
    for (int i = 0; i < 30; ++i) every += (i ? "," : "") + QStringLiteral(R"({"date":"%1","wordsWritten":1})").arg(day(i)).toUtf8();
    file("a.json", every + "]}");
    EXPECT_EQ(stats().streakDays, 21);
}

TEST_F(ActivityTest, DateTimesAreKeyedByTheirOwnCalendarDay) {
    file("a.json", QStringLiteral(R"({"appId":"a","days":[{"date":"%1T10:00:00","wordsWritten":7,"minutesActive":null,"projectsTouched":["p1"]}]})")
                       .arg(day(0)).toUtf8());
    EXPECT_EQ(stats().wordsToday, 7);
    // The year is not padded, just as in day(), so a year before 1000 keeps three digits.
    EXPECT_EQ(ActivityRepository::key(DateTime::utc(900, 3, 5)), "900-03-05");
}

// The text is compared byte for byte, which fixes the order of the keys and the two-digit month
// and day. An empty projectsTouched is left out, not written as an empty list.
TEST(DailyActivity, CanonicalJson) {
    DailyActivity d{DateTime::local(2026, 3, 5), 120, 15, {}};
    EXPECT_EQ(json::dump(d.toJson()), R"({"date":"2026-03-05","wordsWritten":120,"minutesActive":15})");
    d.projectsTouched = {"novel"};
    EXPECT_EQ(json::dump(d.toJson()), R"({"date":"2026-03-05","wordsWritten":120,"minutesActive":15,"projectsTouched":["novel"]})");
    EXPECT_EQ(DailyActivity::fromJson(d.toJson()), d);
}

}  // namespace

namespace {

// Read again often (a sibling writes while the window is open): only what
// changed is read again, and a file that went no longer counts.
TEST_F(ActivityTest, OnlyTheFilesThatChangedAreReadAgain) {
    for (int i = 0; i < 50; ++i) file(QStringLiteral("app%1.json").arg(i), days({{0, 10, 1}}, "app"));
    EXPECT_EQ(stats().wordsToday, 500);
    EXPECT_EQ(repo->filesRead(), 50);
    EXPECT_EQ(stats().wordsToday, 500);
    EXPECT_EQ(repo->filesRead(), 50) << "nothing changed, nothing read";

    // 10 and 90 have the same number of digits, so size alone cannot reveal the change. The sum
    // becomes 500 - 10 + 90 at the cost of one read.
    file("app7.json", days({{0, 90, 1}}, "app"));  // same size, new content
    EXPECT_EQ(stats().wordsToday, 580);
    EXPECT_EQ(repo->filesRead(), 51);
    // The removed file takes its 10 words along without a read. The broken one adds no words but
    // still counts as read, hence 52.
    QFile::remove(shared->root() + "/activity/app8.json");
    file("broken.json", "{");
    EXPECT_EQ(stats().wordsToday, 570);
    EXPECT_EQ(repo->filesRead(), 52);
}

// The window open while a sibling writes: its figures follow, keeping the
// previous ones on screen meanwhile.
TEST_F(ActivityTest, ASiblingsWriteReachesTheShownFiguresWhileTheWindowRuns) {
    file("tamrin.json", days({{0, 300, 20}}));
    auto container = std::make_shared<ProviderContainer>(std::vector<Override>{
        activityRepositoryProvider.overrideWithValue(repo),
        projectsRepositoryProvider.overrideWithValue(std::make_shared<ProjectsRepository>(shared))});
    ProviderSubscription projects = container->listen(projectsProvider, [](const auto&) {}, true);
    const auto projectTitles = [&] {
        QStringList titles;
        const AsyncValue<QList<ProjectEntry>> value = container->read(projectsProvider);
        if (const auto* list = value.valueOrNull())
            for (const ProjectEntry& p : *list) titles << p.title;
        return titles;
    };
    std::vector<AsyncValue<QList<DailyActivity>>> seen;
    ProviderSubscription sub = container->listen(
        aggregatedActivityProvider, [&](const AsyncValue<QList<DailyActivity>>& v) { seen.push_back(v); }, true);
    const auto wordsToday = [&] {
        const AsyncValue<QList<DailyActivity>> value = container->read(aggregatedActivityProvider);
        const auto* window = value.valueOrNull();
        return window ? WriterStats::fromWindow(*window).wordsToday : -1;
    };
    // The first read has to finish before the file changes; otherwise 800 could come from that
    // read and say nothing about the watch.
    ASSERT_TRUE(test::runUntil([&] { return wordsToday() == 300; }));
    SiblingFilesWatch watch(container, shared);

    file("tamrin.json", days({{0, 800, 30}}));
    EXPECT_TRUE(test::runUntil([&] { return wordsToday() == 800; }));
    file("halvo.json", days({{0, 50, 5}}, "halvo"));
    EXPECT_TRUE(test::runUntil([&] { return wordsToday() == 850; }));
    // The projects/ folder made while the window runs, and an index written into it.
    QDir().mkpath(shared->root() + "/projects");
    test::writeFile(shared->root() + "/projects/tamrin.json",
                    R"({"appId":"tamrin","projects":[{"id":"a","title":"Наймичка","lastOpenedAt":"2026-12-10T10:00:00Z"}]})");
    EXPECT_TRUE(test::runUntil([&] { return projectTitles() == QStringList{"Наймичка"}; })) << projectTitles().join(",").toStdString();
    for (const auto& v : seen) EXPECT_TRUE(v.valueOrNull() || v.isLoading()) << "never an error";
    // Loading states before the first figures are exempt; from there on each state, loading or
    // not, must still carry a value.
    const auto firstData = std::find_if(seen.begin(), seen.end(), [](const auto& v) { return v.valueOrNull() != nullptr; });
    EXPECT_TRUE(std::all_of(firstData, seen.end(), [](const auto& v) { return v.valueOrNull() != nullptr; }))
        << "once shown, the figures stay on screen while they are read again";
}

}  // namespace
