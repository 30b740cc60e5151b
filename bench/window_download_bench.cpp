// The real window while downloads run, against a loopback server: the longest
// frame while it redraws at 60 Hz through one large download shown on its
// detail page, and the peak memory while three downloads run at once. Each
// case runs in a fresh process, so its peak memory is its own.
//
//   window_download_bench [SIZE_MIB]          default: 1024 (each download)
//   window_download_bench --one single|three  one case (used by the driver)
//   BENCH_DEBUG=MS also prints the monotonic times of frames over MS ms (100 if
//   not a number), the window thread's CPU time in each and its time waiting
//   for a core, to line them up with a profiler's record

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>

#include "app/navigation.h"
#include "bench_support.h"
#include "core/installer/install_controller.h"
#include "core/catalog/catalog_repository.h"

namespace {

using ostrel::bench::kBlock;
const char* const kApps[] = {"alpha", "beta", "gamma"};

std::string catalogJson(int port, size_t mib, const std::string& digest) {
    std::string apps;
    for (const char* id : kApps) {
        const std::string name = std::string(1, static_cast<char>(id[0] - 32)) + (id + 1);
        if (!apps.empty()) apps += ",";
        apps += R"({"id":")" + std::string(id) + R"(","name":")" + name +
                R"(","tagline":"Редактор","shortDescription":"Редактор.","longDescription":"Редактор для довгих текстів.",)"
                R"("categories":["Письмо"],"iconAsset":"assets/icons/)" + id + R"(.png","accentColor":"#B4532A",)"
                R"("webUrl":null,"homepage":"https://bench.test","tags":[],"platforms":{"linux":{"version":"1.0.0",)"
                R"("releaseDate":"2026-12-01","minOsVersion":"glibc 2.31","sizeBytes":)" + std::to_string(mib * kBlock) +
                R"(,"downloadUrl":"http://127.0.0.1:)" + std::to_string(port) + "/artefact/" + std::to_string(mib) + "/" +
                name + R"(.AppImage","sha256":")" + digest + R"(","installerKind":"appimage",)"
                R"("installedAppPath":"~/.local/share/ostrel/apps/)" + name + R"(.AppImage","launchExecutable":)"
                R"("~/.local/share/ostrel/apps/)" + name + R"(.AppImage","changelog":[]}}})";
    }
    return R"({"schemaVersion":1,"updatedAt":"2026-12-01T09:00:00Z","publisher":{"id":"bench","name":"Bench Studio",)"
           R"("website":"https://bench.test","email":"hello@bench.test"},"apps":[)" + apps + "]}";
}

long residentKilobytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// One case in this process: prints "<longest frame downloading ms> <longest frame until installed ms> <frames>
// <resident KiB at rest> <peak KiB> <seconds> <window thread's CPU ms in the longest frame downloading>
// <resident KiB after>".
int runOne(int argc, char** argv, const QString& which) {
    QGuiApplication app(argc, argv);
    auto hub = ostrel::bench::startHubWindow();
    std::shared_ptr<ostrel::ProviderContainer>& container = hub->container;
    QQuickView& view = hub->view();

    // Sleeps between events, as the hub's own loop does: a loop that polls
    // would take a core from the download's threads and count as the window
    // thread's work.
    auto waitFor = [](const std::function<bool()>& done, int ms) {
        QElapsedTimer clock;
        clock.start();
        QTimer tick;
        tick.start(20);
        while (!done() && clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return done();
    };
    if (!waitFor([&] { return container && container->read(ostrel::catalogProvider).hasValue(); }, 20000)) {
        QString why = QStringLiteral("no window");
        if (container) {
            const auto state = container->read(ostrel::catalogProvider);
            why = state.hasError() ? ostrel::errorText(state.errorPtr()) : QStringLiteral("no catalog");
        }
        std::fprintf(stderr, "the catalog never showed: %s\n", qPrintable(why));
        return 2;
    }
    const ostrel::Catalog catalog = *container->read(ostrel::catalogProvider).valueOrNull();
    const int downloads = which.startsWith(QLatin1String("three")) ? 3 : 1;

    // The first app's page, with its progress, is what the window shows meanwhile.
    auto* navigation = view.engine()->singletonInstance<ostrel::Navigation*>(
        qmlTypeId("Ostrel", 1, 0, "Navigation"));
    navigation->push(QStringLiteral("appDetail"), QString::fromLatin1(kApps[0]));
    waitFor([] { return false; }, 600);  // the page has slid in
    const long atRest = residentKilobytes();

    QElapsedTimer clock;
    clock.start();
    qint64 last = -1, longest = 0;
    // The window thread's own CPU time in the longest frame: far below the
    // frame's length, the thread was waiting (for a core, or for the machine
    // itself to be given time again) rather than working.
    qint64 lastCpu = 0, longestCpu = 0;
    auto threadCpu = [] {
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    };
    int frames = 0;
    bool measuring = true;
    qint64 debugOver = 0;
    if (qEnvironmentVariableIsSet("BENCH_DEBUG")) {
        bool number = false;
        const int ms = qEnvironmentVariableIntValue("BENCH_DEBUG", &number);
        debugOver = qint64(number && ms > 0 ? ms : 100) * 1000000;
    }
    // A frame for every tick of a 60 Hz display, as under a running animation:
    // each tick changes a two-pixel square (a frame with nothing new is not
    // drawn at all). Redrawing back to back instead would be the benchmark's
    // own load: a software-drawn window at 150+ frames a second takes most of
    // a core.
    QQmlComponent tickerType(view.engine());
    tickerType.setData("import QtQuick\nRectangle { width: 2; height: 2 }", QUrl());
    std::unique_ptr<QObject> ticker(tickerType.create());
    qobject_cast<QQuickItem*>(ticker.get())->setParentItem(view.rootObject());
    bool odd = false;
    auto nextFrame = [&] {
        odd = !odd;
        ticker->setProperty("color", QColor(odd ? Qt::black : Qt::white));
    };
    QTimer display;
    display.setTimerType(Qt::PreciseTimer);
    QObject::connect(&display, &QTimer::timeout, &view, nextFrame);

    // Time runnable but not running (the kernel's count), read only when asked.
    auto queueWait = [] {
        QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
        return stat.open(QIODevice::ReadOnly) ? stat.readAll().split(' ').value(1).toLongLong() : 0;
    };
    qint64 lastWait = 0;
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
        if (!measuring) return;
        const qint64 now = clock.nsecsElapsed();
        const qint64 wait = debugOver > 0 ? queueWait() : 0, frameWait = wait - lastWait;
        lastWait = wait;
        const qint64 cpu = threadCpu(), frameCpu = cpu - lastCpu;
        lastCpu = cpu;
        if (last >= 0 && now - last > longest) {
            longest = now - last;
            longestCpu = frameCpu;
        }
        if (last >= 0 && debugOver > 0 && now - last > debugOver) {
            timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            const double end = ts.tv_sec + ts.tv_nsec / 1e9;
            std::fprintf(stderr, "long frame %.6f,%.6f (its CPU %.1f ms, waiting for a core %.1f ms)\n",
                         end - (now - last) / 1e9, end, frameCpu / 1e6, frameWait / 1e6);
        }
        last = now;
        ++frames;
    });

    std::vector<ostrel::ProviderSubscription> watches;
    int downloading = 0, downloaded = 0, settled = 0;
    qint64 longestDownloading = -1, longestDownloadingCpu = -1;
    std::vector<int> phases(downloads, 0);  // idle, downloading, installing, settled
    for (int i = 0; i < downloads; ++i) {
        const ostrel::AppEntry& entry = catalog.apps.at(i);
        auto controller = ostrel::installControllerProvider(entry);
        watches.push_back(container->listen(
            controller,
            [&, i](const ostrel::InstallState& state) {
                int& phase = phases[i];
                const bool loading = std::holds_alternative<ostrel::InstallDownloading>(state);
                const bool installing = std::holds_alternative<ostrel::InstallInstalling>(state);
                if (phase == 0 && loading) {
                    phase = 1;
                    ++downloading;
                }
                if (phase == 1 && !loading) {
                    phase = 2;
                    if (++downloaded == downloads) {
                        longestDownloading = longest;
                        longestDownloadingCpu = longestCpu;
                    }
                }
                if (phase == 2 && !installing) {
                    phase = 3;
                    ++settled;
                }
            },
            true));
        auto run = container->notifier(controller).startInstall();
    }
    display.start(16);
    const bool done = waitFor([&] { return settled == downloads; }, 900000);
    measuring = false;
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (!done || downloading != downloads) {
        std::fprintf(stderr, "downloads did not finish (%d of %d started, %d settled)\n", downloading, downloads, settled);
        return 3;
    }
    // What stays once all is done and the window rests.
    waitFor([] { return false; }, 1000);
    const long after = residentKilobytes();
    // The longest frame while downloading, then over the installation too.
    std::printf("%.1f %.1f %d %ld %ld %.2f %.1f %ld\n", longestDownloading / 1e6, longest / 1e6, frames, atRest,
                ostrel::bench::peakKilobytes(), seconds, longestDownloadingCpu / 1e6, after);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && QString::fromLocal8Bit(argv[1]) == "--one") return runOne(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    const size_t mib = argc >= 2 ? std::stoul(argv[1]) : 1024;
    const std::string b = ostrel::bench::artefactBlock();
    const std::string digest = ostrel::bench::digestOf(b, mib);

    httplib::Server server;
    std::string catalog;
    server.Get("/catalog.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(catalog, "application/json");
    });
    server.Get(R"(/artefact/(\d+)/[\w.]+)", [&](const httplib::Request& req, httplib::Response& res) {
        const size_t size = std::stoul(req.matches[1]) * kBlock;
        res.set_content_provider(size, "application/octet-stream",
                                 [&b](size_t offset, size_t length, httplib::DataSink& sink) {
                                     const size_t at = offset % kBlock;
                                     return sink.write(b.data() + at, std::min(length, kBlock - at));
                                 });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    catalog = catalogJson(port, mib, digest);
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::printf("%-30s %13s %11s %13s %8s %12s %10s %10s %8s\n", "case", "longest frame", "(its CPU)", "+ installing",
                "frames", "at rest MiB", "peak MiB", "after MiB", "seconds");
    for (const QString which : {"single", "three"}) {
        QTemporaryDir home(QDir::tempPath() + "/window-bench-XXXXXX");
        ostrel::bench::writeSignedInSession(home.path());
        QProcessEnvironment env =
            ostrel::bench::hubEnvironment(home.path(), QStringLiteral("http://127.0.0.1:%1/catalog.json").arg(port));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QCoreApplication::applicationFilePath(), {"--one", which});
        p.waitForFinished(900000);
        const QList<QByteArray> parts = p.readAllStandardOutput().trimmed().split(' ');
        if (p.exitCode() != 0 || parts.size() != 8) {
            std::fprintf(stderr, "%s failed\n", qPrintable(which));
            server.stop();
            serving.join();
            return 1;
        }
        const QString label = which == "single" ? QStringLiteral("one %1 MiB download").arg(mib)
                                                : QStringLiteral("three %1 MiB at once").arg(mib);
        std::printf("%-30s %10s ms %8s ms %10s ms %8s %12.1f %10.1f %10.1f %8s\n", qPrintable(label), parts[0].constData(),
                    parts[6].constData(), parts[1].constData(), parts[2].constData(), parts[3].toDouble() / 1024,
                    parts[4].toDouble() / 1024, parts[7].toDouble() / 1024, parts[5].constData());
    }
    server.stop();
    serving.join();
    return 0;
}
