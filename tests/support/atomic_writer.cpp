// A process that keeps replacing one of the hub's files through the hub's own
// code, for tests that kill it at random moments or watch it from outside.
//   atomic_writer session            session.json in $HOME's shared folder, sessions "a" and "b" in turn
//   atomic_writer cache FILE         FILE (the catalog cache's writer), two catalogs in turn
//   atomic_writer install FILE       the Linux program at FILE, from two builds in turn
//   atomic_writer replace N          session.json N times, access tokens t1..tN, then exits
// Prints "ready" once the first replacement is done.
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <qcoro/qcorotask.h>

#include "core/auth/session_store.h"
#include "core/auth/user_session.h"
#include "core/catalog/catalog.h"
#include "core/common/files.h"
#include "core/installer/app_installer.h"
#include "core/storage/shared_store.h"

using namespace ostrel;

namespace {

UserSession session(const QString& token) {
    return UserSession::fromJsonText(
        QStringLiteral(R"({"accessToken":"%1","accessTokenExpiresAt":"2099-12-14T13:00:00Z",)"
                       R"("issuedAt":"2026-12-14T12:00:00Z","profile":{"id":"u","email":"o@example.com",)"
                       R"("displayName":"%2"}})")
            .arg(token, QString(4000, QLatin1Char(token.at(0).toLatin1() == 'a' ? 'A' : 'B')))
            .toStdString());
}

void ready() {
    std::puts("ready");
    std::fflush(stdout);
}

QCoro::Task<int> run(QStringList args) {
    const QString mode = args.value(1);
    if (mode == "session" || mode == "replace") {
        SessionStore store(co_await SharedStore::open());
        const int count = mode == "replace" ? args.value(2).toInt() : -1;
        for (int i = 1; count < 0 || i <= count; ++i) {
            const QString token = mode == "replace" ? QStringLiteral("t%1").arg(i) : (i % 2 ? "a" : "b");
            co_await store.write(session(token));
            if (i == 1) ready();
        }
        co_return 0;
    }
    if (mode == "cache") {
        const QByteArray a = "{\"catalog\":\"" + QByteArray(300'000, 'a') + "\"}";
        const QByteArray b = "{\"catalog\":\"" + QByteArray(200'000, 'b') + "\"}";
        for (int i = 1;; ++i) {
            writeFileAtomically(args.value(2), i % 2 ? a : b);
            if (i == 1) ready();
        }
    }
    if (mode == "install") {
        const QString target = args.value(2);
        const QString folder = QFileInfo(target).absolutePath() + "/builds";
        QDir().mkpath(folder);
        for (const char* build : {"a", "b"}) {
            QFile f(folder + "/" + build);
            f.open(QIODevice::WriteOnly);
            f.write("#!/bin/sh\n# build " + QByteArray(build) + "\n" + QByteArray(2'000'000, build[0]) + "\n");
        }
        PlatformRelease release;
        release.installerKind = InstallerKind::appimage;
        release.installedAppPath = target;
        release.launchExecutable = target;
        const AppInstaller installer(OsFamily::linux);
        for (int i = 1;; ++i) {
            // Recorded: the program there is the hub's own to replace.
            const InstallOutcome outcome = co_await installer.install(folder + (i % 2 ? "/a" : "/b"), release.place(), true);
            if (outcome.status != InstallStatus::success) co_return 1;
            if (i == 1) ready();
        }
    }
    co_return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    return QCoro::waitFor(run(QCoreApplication::arguments()));
}
