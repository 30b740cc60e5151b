// The 21-day activity window read from 50 files of 3 650 days each (182 500
// entries); the target is well under 16 ms per 1 000 entries.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/sync/activity.h"
#include "core/sync/shared_store.h"

using namespace ostrel;

namespace {

// Writes a synthetic history for each app into a temporary shared store, then times how long the
// repository takes to aggregate it and reduce the result to writer statistics. The setup runs
// once, outside the timed loop, and the store folder goes away with its QTemporaryDir when the
// benchmark returns.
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
            // Starting from int64_t keeps the whole product 64-bit: one day is 86 400 000 000
            // microseconds, more than an int holds.
            const auto fields = now.addMicroseconds(-int64_t(d) * 24 * 3600 * 1'000'000).fields();
            // Values depend only on the file and day numbers: file 2, day 1 gets 39 words, 1
            // minute and project p1.
            text += QStringLiteral("%1{\"date\":\"%2-%3-%4\",\"wordsWritten\":%5,\"minutesActive\":%6,\"projectsTouched\":[\"p%7\"]}")
                        .arg(d ? "," : "").arg(fields.year).arg(fields.month, 2, 10, QChar('0'))
                        .arg(fields.day, 2, 10, QChar('0')).arg((d * 37 + f) % 900).arg(d % 60).arg(d % 5)
                        .toUtf8();
        }
        text += "]}";
        QFile out(folder + "/app" + QString::number(f) + ".json");
        out.open(QIODevice::WriteOnly);
        out.write(text);
    }
    ActivityRepository repository(shared);
    for (auto _ : state) {
        // waitFor blocks until the coroutine finishes, so the whole read counts towards the
        // iteration.
        const QList<DailyActivity> window = QCoro::waitFor(repository.readAggregated());
        benchmark::DoNotOptimize(WriterStats::fromWindow(window));
    }
    const double entries = double(kFiles) * kDays;
    state.counters["entries"] = entries;
    state.counters["ms_per_1000_entries"] = benchmark::Counter(state.iterations() * entries / 1000.0,
                                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ActivityWindow)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
