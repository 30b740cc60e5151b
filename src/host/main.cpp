#include <QGuiApplication>

#include "core/common/log.h"

// The host: creates the application and hands over to the app library.
int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Ostrel"));
    QGuiApplication::setApplicationVersion(QStringLiteral(OSTREL_VERSION));
    QGuiApplication::setQuitOnLastWindowClosed(true);
    ostrel::logLine(QStringLiteral("Ostrel %1: the window arrives with the host screens").arg(OSTREL_VERSION));
    return 0;
}
