#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <QString>
#include <qcoro/qcorotask.h>

#include "core/catalog/catalog.h"
#include "core/platform/os.h"
#include "core/providers/provider_container.h"

namespace ostrel {

enum class InstallStatus { success, handedOff, failure };

struct InstallOutcome {
    InstallStatus status;
    QString message;
    QString detail;  // a failing tool's name, exit code and output

    static InstallOutcome success();
    static InstallOutcome handedOff();
    static InstallOutcome failure(QString message, QString detail = {});
    bool operator==(const InstallOutcome&) const = default;
};

// What a bundle copied from a disk image must pass before it counts as
// installed: the hub does not quarantine its downloads, so Gatekeeper never
// checks them.
struct MacBundleTrust {
    bool verifySignature = false;  // codesign --verify --deep --strict
    QString teamId;                // when set, the signing team must be this one

    // On in macOS builds, with the team of the build setting OSTREL_MACOS_TEAM_ID.
    static MacBundleTrust forThisBuild();
};

// Turns a verified artefact into an installed app: a disk image on macOS
// (mount, copy the bundle, clear the quarantine mark, detach), an installer
// package handed to the system on macOS, a single-file program on Linux.
class AppInstaller {
public:
    explicit AppInstaller(OsFamily os, MacBundleTrust trust = MacBundleTrust::forThisBuild())
        : os_(os), trust_(std::move(trust)) {}

    // Expected failures come back as outcomes; anything else (a tool that
    // cannot start, a folder that cannot be made) is raised, after the image
    // was detached. recorded: the installed-apps record names this app, so
    // what the hub put at its path may be replaced.
    QCoro::Task<InstallOutcome> install(QString path, PlatformRelease release, bool recorded = false) const;

    // The failure an installation of release would end in because of where
    // it goes, checked before anything is downloaded; nothing when it may go there.
    std::optional<InstallOutcome> refusal(const PlatformRelease& release, bool recorded) const;

    // "ostrel-mnt-" + microseconds since the epoch, in the temporary folder.
    static QString mountPointNow();

private:
    QCoro::Task<InstallOutcome> macInstallDmg(QString path, PlatformRelease release, bool recorded) const;
    QCoro::Task<InstallOutcome> macOpen(QString path) const;
    QCoro::Task<InstallOutcome> linuxInstallProgram(QString path, PlatformRelease release, bool recorded) const;
    InstallOutcome wrongSystem(const QString& builtFor) const;

    OsFamily os_;
    MacBundleTrust trust_;
};

extern const Provider<std::shared_ptr<const AppInstaller>> appInstallerProvider;

}  // namespace ostrel
