// Start to first frame of the main window (signed in, cached catalog) against a
// minimal Qt Quick window, each in fresh processes: wall time from exec to the
// first frame, and peak memory. The minimal window twice: from this program,
// which loads the hub's libraries as the hub does, and from startup_minimal,
// linked with Qt Quick alone.
//
//   startup_bench            runs them in turns, 11 times each, and prints the medians
//   startup_bench --one app|minimal   one start (used by the driver)

#include <algorithm>
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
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
    if (which == "minimal") return ostrel::bench::runMinimalWindow(app, clock);
    auto hub = ostrel::bench::startHubWindow();
    QQuickView& view = hub->view();
    // The first frame that shows the main frame (the gate passes the splash first).
    // Once: more frames may be swapped before the event loop ends.
    QObject::connect(&view, &QQuickWindow::frameSwapped, &app, [&view, &clock, reported = false]() mutable {
        QQuickItem* root = view.rootObject();
        if (reported || !root || !root->findChild<QObject*>(QStringLiteral("shellModel"))) return;
        reported = true;
        ostrel::bench::reportFirstFrame(clock);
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

    // Taken in turns, so all see the same load on the machine.
    const QString self = QCoreApplication::applicationFilePath();
    const QString qtAlone = QFileInfo(self).dir().filePath("startup_minimal");
    struct Kind {
        const char* name;
        QString program;
        QStringList arguments;
    };
    const std::vector<Kind> kinds{{"minimal", self, {"--one", "minimal"}},
                                  {"app", self, {"--one", "app"}},
                                  {"minimal, Qt alone", qtAlone, {}}};
    constexpr int kRounds = 11;
    std::vector<std::vector<Sample>> samples(kinds.size());
    for (int i = 0; i < kRounds; ++i) {
        for (size_t k = 0; k < kinds.size(); ++k) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.setProcessChannelMode(QProcess::SeparateChannels);
            QElapsedTimer wall;  // from the exec, libraries and all, to the first frame
            wall.start();
            p.start(kinds[k].program, kinds[k].arguments);
            while (!p.canReadLine() && p.waitForReadyRead(30000)) {}
            const double ms = wall.nsecsElapsed() / 1e6;
            p.waitForFinished(30000);
            const QList<QByteArray> parts = p.readAllStandardOutput().trimmed().split(' ');
            if (p.exitCode() != 0 || parts.size() != 2) {
                std::fprintf(stderr, "%s run failed: %s\n", kinds[k].name, p.readAllStandardError().constData());
                return 1;
            }
            samples[k].push_back({ms, parts[1].toDouble() / 1024.0});
        }
    }
    std::vector<Sample> m;
    for (size_t k = 0; k < kinds.size(); ++k) {
        m.push_back(median(samples[k]));
        std::printf("%-18s first frame %7.1f ms   peak memory %6.1f MB   (median of %d)\n", kinds[k].name, m[k].ms,
                    m[k].mb, kRounds);
    }
    std::printf("app / minimal: %.2f x in time, %.2f x in memory\n", m[1].ms / m[0].ms, m[1].mb / m[0].mb);
    std::printf("app / minimal, Qt alone: %.2f x in time, %.2f x in memory\n", m[1].ms / m[2].ms, m[1].mb / m[2].mb);
    return 0;
}
