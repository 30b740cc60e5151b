// Time from another process renaming a new session.json into place to the
// value arriving from SessionStore::watch(). The writer is one long-lived perl
// process that stamps the wall clock right before its rename(2).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "core/auth/session_store.h"
#include "core/storage/shared_store.h"

using namespace ostrel;

namespace {

const char* kWriter = R"PERL(
use Time::HiRes qw(time);
$| = 1;
while (my $line = <STDIN>) {
    chomp $line;
    my ($tmp, $dst, $text) = split /\t/, $line, 3;
    open(my $f, '>', $tmp) or die;
    print $f $text;
    close($f);
    my $t = time;
    rename($tmp, $dst) or die;
    printf "%.6f\n", $t;
}
)PERL";

double wallSeconds() {
    using namespace std::chrono;
    return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

void BM_SessionRenameToWatchValue(benchmark::State& state) {
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    const QString root = SharedStore::resolveRoot();
    QDir().mkpath(root);
    auto shared = std::make_shared<SharedStore>(root);
    SessionStore store(shared);

    std::optional<QString> lastToken;
    double arrival = 0;
    auto sub = store.watch().listen({[&](const std::optional<UserSession>& s) {
                                         arrival = wallSeconds();
                                         lastToken = s ? std::optional(s->accessToken) : std::nullopt;
                                     },
                                     {}, {}});

    QProcess writer;
    writer.start("perl", {"-e", kWriter});
    if (!writer.waitForStarted()) {
        state.SkipWithError("perl is not available");
        return;
    }

    UserSession session;
    session.accessTokenExpiresAt = DateTime::utc(2027, 1, 1);
    session.issuedAt = DateTime::utc(2026, 12, 14);
    session.profile = {"u-1", "writer@example.com", "Writer", std::nullopt, "Free", std::nullopt};

    std::vector<double> samples;
    int n = 0;
    for (auto _ : state) {
        session.accessToken = QStringLiteral("token-%1").arg(++n);
        const QByteArray line = QFile::encodeName(store.file() + ".bench.tmp") + '\t' +
                                QFile::encodeName(store.file()) + '\t' +
                                QByteArray::fromStdString(session.toJsonText()) + '\n';
        writer.write(line);
        QDeadlineTimer deadline(5000);
        while (lastToken != session.accessToken && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (lastToken != session.accessToken) {
            state.SkipWithError("no value arrived");
            break;
        }
        while (!writer.canReadLine() && writer.waitForReadyRead(5000)) {}
        const double renamedAt = writer.readLine().trimmed().toDouble();
        const double latency = arrival - renamedAt;
        samples.push_back(latency);
        state.SetIterationTime(std::max(latency, 0.0));
    }
    writer.closeWriteChannel();
    writer.waitForFinished(2000);

    if (!samples.empty()) {
        std::sort(samples.begin(), samples.end());
        state.counters["median_ms"] = samples[samples.size() / 2] * 1e3;
        state.counters["p95_ms"] = samples[samples.size() * 95 / 100] * 1e3;
        state.counters["max_ms"] = samples.back() * 1e3;
    }
}
BENCHMARK(BM_SessionRenameToWatchValue)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
