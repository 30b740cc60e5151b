#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <QString>
#include <qcoro/qcorotask.h>

#include "core/catalog/catalog.h"
#include "core/common/background.h"
#include "core/platform/os.h"
#include "core/providers/provider_container.h"
#include "core/common/files.h"

namespace ostrel {

// The app ended unsuccessfully within moments of its start.
class EarlyExitError : public std::runtime_error {
public:
    EarlyExitError(int exitCode, int signal, QString errorLines);
    int exitCode() const { return exitCode_; }
    int signal() const { return signal_; }
    // The first lines of its error output, without control characters.
    const QString& errorLines() const { return errorLines_; }
    // "<name> не запустився: " and its first lines (or how it ended).
    QString messageFor(const QString& appName) const;

private:
    int exitCode_;
    int signal_;
    QString errorLines_;
};

// Looks at the disk for an app, starts it and removes it.
class AppLauncher {
public:
    struct Options {
        // An app that ends unsuccessfully this soon after its start did not start.
        std::chrono::milliseconds watch{2000};
        // Where the apps' error output goes, one file per program; empty: the
        // hub's data folder.
        QString logFolder;
        // The system can mount AppImages (it has the FUSE 2 library); unset: look.
        std::optional<bool> canMountAppImages;
    };

    explicit AppLauncher(OsFamily os) : os_(os) {}
    AppLauncher(OsFamily os, Options options) : os_(os), options_(std::move(options)) {}

    // The place's target is a place an app may live on this system and
    // holds one (links followed: a dangling one is absent): a file on Linux,
    // never a folder; a bundle folder on macOS.
    QCoro::Task<bool> isInstalled(AppPlace place) const;
    // macOS: the system opener on the bundle. Elsewhere: its program,
    // detached in its own session, so closing the hub never closes the app,
    // and watched for a moment: raises EarlyExitError when it ends
    // unsuccessfully by then. An AppImage on a system that cannot mount it
    // is told to unpack itself instead. A cancellation ends the watch early
    // (the app runs on): for an owner that goes away meanwhile.
    QCoro::Task<> launch(AppPlace place, std::shared_ptr<Cancellation> cancellation = nullptr) const;
    // Removes the bundle (or the single file) at the target, a link as a
    // link; a path no app may live at is left alone, and on Linux so is a
    // folder. Only what the hub put there (`installed` still names it) or what
    // is itself an app (an AppImage; a bundle with its Info.plist) is deleted:
    // anything else raises, as does a failed delete.
    QCoro::Task<> uninstall(AppPlace place, std::optional<InstalledFile> installed = std::nullopt) const;
    // The program a place starts on Linux, which must be the installed file
    // itself; raises otherwise.
    static QString programOf(const AppPlace& place);

private:
    OsFamily os_;
    Options options_;
};

// Why an app did not start, told alike wherever it was started from: a
// sentence ("<name> не запустився: …") and what lies under it.
struct LaunchFailure {
    QString message;
    QString detail;
    bool operator==(const LaunchFailure&) const = default;
};

// The one way the hub starts an app (AppLauncher::launch): nothing when it
// started, else why not.
QCoro::Task<std::optional<LaunchFailure>> startApp(const AppLauncher& launcher, QString appName, AppPlace place,
                                                   std::shared_ptr<Cancellation> cancellation = nullptr);

extern const Provider<std::shared_ptr<const AppLauncher>> appLauncherProvider;

}  // namespace ostrel
