#pragma once

// The start-up benchmark's yardstick: a Qt Quick window of the hub's size
// with one text (the QML file named by OSTREL_BENCH_MINIMAL_QML), which
// prints the time since `clock` started and the peak memory on its first
// frame, then ends. Qt alone: nothing of the hub's here.

#include <sys/resource.h>

#include <cstdio>

#include <QColor>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQuickView>

namespace ostrel::bench {

inline long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Prints "<microseconds since clock started> <peak kilobytes>" and ends the event loop.
inline void reportFirstFrame(const QElapsedTimer& clock) {
    // For profiling: where the memory lies at the first frame.
    if (const QByteArray to = qgetenv("OSTREL_BENCH_SMAPS"); !to.isEmpty()) {
        QFile in(QStringLiteral("/proc/self/smaps"));
        QFile out(QString::fromLocal8Bit(to) + QLatin1Char('.') +
                  QCoreApplication::arguments().constLast().section(QLatin1Char('/'), -1));
        if (in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly)) out.write(in.readAll());
    }
    std::printf("%lld %ld\n", static_cast<long long>(clock.nsecsElapsed() / 1000), peakKilobytes());
    std::fflush(stdout);
    QCoreApplication::exit(0);
}

inline int runMinimalWindow(QGuiApplication& app, const QElapsedTimer& clock) {
    QQuickView view;
    view.setColor(QColor::fromRgba(0xFFF7F7F5));
    // The same size as the hub's window: by default a view takes its root's
    // size, and this root has none (the window would be one pixel).
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1180, 760);
    view.setSource(QUrl::fromLocalFile(qEnvironmentVariable("OSTREL_BENCH_MINIMAL_QML")));
    QObject::connect(&view, &QQuickWindow::frameSwapped, &app, [&clock] { reportFirstFrame(clock); },
                     Qt::SingleShotConnection);
    view.show();
    return app.exec();
}

}  // namespace ostrel::bench
