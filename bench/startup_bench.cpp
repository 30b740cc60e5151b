// Start to first frame of the main window (signed in, cached catalog) against a
// minimal Qt Quick window, each in fresh processes: wall time from exec to the
// first frame, and peak memory.
//
//   startup_bench            runs them in turns, 11 times each, and prints the medians
//   startup_bench --one app|minimal   one start (used by the driver)

#include <algorithm>
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>

#include "bench_support.h"

namespace {

int runOne(int argc, char** argv, const QString& which, QElapsedTimer& clock) {
    QGuiApplication app(argc, argv);
    auto report = [&clock] {
        std::printf("%lld %ld\n", static_cast<long long>(clock.nsecsElapsed() / 1000), ostrel::bench::peakKilobytes());
        std::fflush(stdout);
        QCoreApplication::exit(0);
    };
    if (which == "minimal") {
        QQuickView view;
        view.setColor(QColor::fromRgba(0xFFF7F7F5));
        // The same size as the hub's window: by default a view takes its root's
        // size, and this root has none (the window would be one pixel).
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(1180, 760);
        view.setSource(QUrl::fromLocalFile(qEnvironmentVariable("OSTREL_BENCH_MINIMAL_QML")));
        QObject::connect(&view, &QQuickWindow::frameSwapped, &app, report, Qt::SingleShotConnection);
        view.show();
        return app.exec();
    }
    auto hub = ostrel::bench::startHubWindow();
    QQuickView& view = hub->view();
    // The first frame that shows the main frame (the gate passes the splash first).
    // Once: more frames may be swapped before the event loop ends.
    QObject::connect(&view, &QQuickWindow::frameSwapped, &app, [&view, report, reported = false]() mutable {
        QQuickItem* root = view.rootObject();
        if (reported || !root || !root->findChild<QObject*>(QStringLiteral("shellModel"))) return;
        reported = true;
        report();
    });
    QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(2); });
    return app.exec();
}

struct Sample {
    double ms;
    double mb;
};

Sample median(std::vector<Sample> samples) {
    std::sort(samples.begin(), samples.end(), [](auto& a, auto& b) { return a.ms < b.ms; });
    const double ms = samples[samples.size() / 2].ms;
    std::sort(samples.begin(), samples.end(), [](auto& a, auto& b) { return a.mb < b.mb; });
    return {ms, samples[samples.size() / 2].mb};
}

}  // namespace

int main(int argc, char** argv) {
    QElapsedTimer clock;
    clock.start();
    if (argc >= 3 && QString::fromLocal8Bit(argv[1]) == "--one") return runOne(argc, argv, QString::fromLocal8Bit(argv[2]), clock);

    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    ostrel::bench::writeSignedInSession(home.path());
    const QString cache = home.path() + "/.local/share/OstrelCentre/cache";
    QDir().mkpath(cache);
    QFile::copy(":/catalog/catalog.json", cache + "/catalog.cache.json");

    QFile minimal(home.path() + "/Minimal.qml");
    minimal.open(QIODevice::WriteOnly);
    minimal.write("import QtQuick\nRectangle { color: \"white\"; Text { anchors.centerIn: parent; text: \"Ostrel\" } }\n");
    minimal.close();

    // Nothing listens on the catalog's address: the cache serves.
    QProcessEnvironment env = ostrel::bench::hubEnvironment(home.path(), "http://127.0.0.1:9/v1.json");
    env.insert("OSTREL_BENCH_MINIMAL_QML", minimal.fileName());

    // Taken in turns, so both see the same load on the machine.
    constexpr int kRounds = 11;
    const QStringList kinds{"minimal", "app"};
    const char* names[] = {"minimal", "app"};
    std::vector<Sample> samples[2];
    for (int i = 0; i < kRounds; ++i) {
        for (int k = 0; k < 2; ++k) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.setProcessChannelMode(QProcess::SeparateChannels);
            QElapsedTimer wall;  // from the exec, libraries and all, to the first frame
            wall.start();
            p.start(QCoreApplication::applicationFilePath(), {"--one", kinds[k]});
            while (!p.canReadLine() && p.waitForReadyRead(30000)) {}
            const double ms = wall.nsecsElapsed() / 1e6;
            p.waitForFinished(30000);
            const QList<QByteArray> parts = p.readAllStandardOutput().trimmed().split(' ');
            if (p.exitCode() != 0 || parts.size() != 2) {
                std::fprintf(stderr, "%s run failed: %s\n", names[k], p.readAllStandardError().constData());
                return 1;
            }
            samples[k].push_back({ms, parts[1].toDouble() / 1024.0});
        }
    }
    Sample m[2];
    for (int k = 0; k < 2; ++k) {
        m[k] = median(samples[k]);
        std::printf("%-16s first frame %7.1f ms   peak memory %6.1f MB   (median of %d)\n", names[k], m[k].ms, m[k].mb,
                    kRounds);
    }
    std::printf("app / minimal: %.2f x in time, %.2f x in memory\n", m[1].ms / m[0].ms, m[1].mb / m[0].mb);
    return 0;
}
