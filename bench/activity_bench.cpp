// The 21-day activity window read from 50 files of 3 650 days each (182 500
// entries); the target is well under 16 ms per 1 000 entries.

#include <benchmark/benchmark.h>

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/storage/shared_store.h"
#include "core/sync/activity.h"
#include "core/providers/provider_container.h"
#include "core/sync/sibling_files_watch.h"

using namespace ostrel;

namespace {

// Two benchmarks time the path from activity files on disk to the writer's figures. Both fill a
// temporary folder with one JSON file per made-up app, sized by the two constants here. The first
// builds a new repository in each pass and waits for the aggregated window. The second keeps one
// repository behind a provider container, rewrites a single file in each pass and pumps the Qt
// event loop until the listener has stored the expected total.
constexpr int kFiles = 50;
constexpr int kDays = 3650;

void BM_ActivityWindow(benchmark::State& state) {
    QTemporaryDir root;
    auto shared = std::make_shared<SharedStore>(root.path());
    const QString folder = shared->subdir("activity");
    const DateTime now = DateTime::nowLocal();
    for (int f = 0; f < kFiles; ++f) {
        QByteArray text = "{\"appId\":\"app" + QByteArray::number(f) + "\",\"days\":[";
        for (int d = 0; d < kDays; ++d) {
            const auto fields = now.addMicroseconds(-int64_t(d) * 24 * 3600 * 1'000'000).fields();
            // The values follow from the indexes, so apart from the dates each run writes the same
            // data: f = 3, d = 2 gives (2 * 37 + 3) % 900 = 77 words, 2 minutes and project p2.
            text += QStringLiteral("%1{\"date\":\"%2-%3-%4\",\"wordsWritten\":%5,\"minutesActive\":%6,\"projectsTouched\":[\"p%7\"]}")
                        .arg(d ? "," : "").arg(fields.year).arg(fields.month, 2, 10, QChar('0'))
                        .arg(fields.day, 2, 10, QChar('0')).arg((d * 37 + f) % 900).arg(d % 60).arg(d % 5)
                        .toUtf8();
        }
        text += "]}";
        QFile out(folder + "/app" + QString::number(f) + ".json");
        // Nothing closes the file by hand; the QFile destructor does so at the end of each pass,
        // so all the text is flushed before timing starts.
        out.open(QIODevice::WriteOnly);
        out.write(text);
    }
    for (auto _ : state) {
        // A repository of its own each time: every file read and parsed, as at start-up.
        ActivityRepository repository(shared);
        const QList<DailyActivity> window = QCoro::waitFor(repository.readAggregated());
        benchmark::DoNotOptimize(WriterStats::fromWindow(window));
    }
    const double entries = double(kFiles) * kDays;
    state.counters["entries"] = entries;
    state.counters["ms_per_1000_entries"] = benchmark::Counter(state.iterations() * entries / 1000.0,
                                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ActivityWindow)->Unit(benchmark::kMillisecond)->Iterations(5);

// A sibling's write to its activity file, with the window open, until the
// figure shown from it changes: 50 sibling files present, only the written
// one read again. The target is a median within 100 ms.
void BM_SiblingWriteReachesTheFigure(benchmark::State& state) {
    QTemporaryDir root;
    auto shared = std::make_shared<SharedStore>(root.path());
    const QString folder = shared->subdir("activity");
    const DateTime now = DateTime::nowLocal();
    const auto fields = now.fields();
    const QString today = QStringLiteral("%1-%2-%3").arg(fields.year).arg(fields.month, 2, 10, QChar('0')).arg(fields.day, 2, 10, QChar('0'));
    const auto textOf = [&](int f, int words) {
        QByteArray text = "{\"appId\":\"app" + QByteArray::number(f) + "\",\"days\":[";
        // Only entry 0 carries today's date and the given word count. The rest share one old date,
        // so each file adds exactly `words` to today's figure.
        for (int d = 0; d < kDays; ++d)
            text += QStringLiteral("%1{\"date\":\"%2\",\"wordsWritten\":%3,\"minutesActive\":1}")
                        .arg(d ? "," : "").arg(d ? QStringLiteral("2000-01-01") : today).arg(d ? 1 : words).toUtf8();
        return text + "]}";
    };
    const auto write = [&](int f, const QByteArray& text) {
        // As a sibling does: a temporary file renamed over the old one.
        QFile out(folder + "/.app" + QString::number(f) + ".tmp");
        out.open(QIODevice::WriteOnly);
        out.write(text);
        out.close();
        // QFile::rename refuses to replace an existing file, so the old one has to go first.
        QFile::remove(folder + "/app" + QString::number(f) + ".json");
        out.rename(folder + "/app" + QString::number(f) + ".json");
    };
    for (int f = 0; f < kFiles; ++f) write(f, textOf(f, 10));
    auto repository = std::make_shared<ActivityRepository>(shared);
    auto container = std::make_shared<ProviderContainer>(
        std::vector<Override>{activityRepositoryProvider.overrideWithValue(repository)});
    // -1 means no value has arrived yet. Declared before the subscription, it outlives the
    // callback that writes to it by reference.
    int64_t shown = -1;
    ProviderSubscription sub = container->listen(
        aggregatedActivityProvider,
        [&](const AsyncValue<QList<DailyActivity>>& v) {
            if (const auto* window = v.valueOrNull()) shown = WriterStats::fromWindow(*window).wordsToday;
        },
        true);
    while (shown < 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    SiblingFilesWatch watch(container, shared);
    // Taken after the first value has arrived, so the initial load is left out of the reads per
    // write.
    const int readsBefore = repository->filesRead();
    int words = 10;
    for (auto _ : state) {
        state.PauseTiming();
        // The count must change in each pass: with the same total, the wait below would end before
        // the new file was read.
        words += 100;
        // First pass: 49 untouched files * 10 + 110 = 600; the next expects 700.
        const int64_t expected = int64_t(kFiles - 1) * 10 + words;
        // Building the text stays outside the timed part, which starts with the write itself.
        const QByteArray text = textOf(0, words);
        state.ResumeTiming();
        write(0, text);
        while (shown != expected) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    state.counters["files_read_per_write"] = double(repository->filesRead() - readsBefore) / state.iterations();
}
BENCHMARK(BM_SiblingWriteReachesTheFigure)->Unit(benchmark::kMillisecond)->Iterations(21)->ComputeStatistics(
    "median", [](const std::vector<double>& v) {
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        // For an even count this takes the upper middle value: index 2 of 4.
        return s[s.size() / 2];
    })->Repetitions(1);

}  // namespace
