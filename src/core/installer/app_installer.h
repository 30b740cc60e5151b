#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <QString>
#include <qcoro/qcorotask.h>

#include "core/catalog/catalog.h"
#include "core/installer/previous_generation.h"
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

class OpenFile;

// What an installation reads: the artefact's name and, for a verified
// download, the file held open since its bytes were hashed. What is put in
// place comes from that descriptor, so a file renamed over the name meanwhile
// is never installed; a bare name is opened once, when it is first read.
struct Artefact {
    QString path;
    std::shared_ptr<const OpenFile> verified;
};

// An update's chance to keep the version it replaces, for a rollback: the app
// and the version its record names.
struct Replacing {
    QString appId;
    QString version;
};

// How a rollback ended: on success, the version now in place.
struct RollbackOutcome {
    InstallOutcome outcome;
    QString restoredVersion;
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
    explicit AppInstaller(OsFamily os, MacBundleTrust trust = MacBundleTrust::forThisBuild(),
                          PreviousGenerations previous = PreviousGenerations())
        : os_(os), trust_(std::move(trust)), previous_(std::move(previous)) {}

    // Expected failures come back as outcomes; anything else (a tool that
    // cannot start, a folder that cannot be made) is raised, after the image
    // was detached. recorded: what is at the app's path is the very file the
    // hub recorded putting there, so it may be replaced (anything else only
    // when it is itself an app). replacing: what is there
    // is kept as the app's previous generation where it can be moved aside
    // (when it cannot, the installation goes on without it).
    QCoro::Task<InstallOutcome> install(Artefact artefact, AppPlace place, bool recorded = false,
                                        std::optional<Replacing> replacing = std::nullopt) const;
    QCoro::Task<InstallOutcome> install(QString path, AppPlace place, bool recorded = false,
                                        std::optional<Replacing> replacing = std::nullopt) const;

    OsFamily os() const { return os_; }

    // The generation a rollback of the app would bring back, if one is kept.
    std::optional<PreviousGeneration> previousOf(const QString& appId, const AppPlace& place) const;
    // Swaps the kept generation with the installed one, which is kept in its
    // stead as currentVersion. A failure leaves the installed one in place.
    // recorded: as for install, what is in place is what the hub put there.
    RollbackOutcome rollBack(const QString& appId, const AppPlace& place, const QString& currentVersion,
                             bool recorded = true) const;
    // Deletes the app's kept generation; throws FileSystemError when it cannot.
    void forgetPrevious(const QString& appId) const;
    // Where the kept generations live.
    QString keptRoot() const { return previous_.root(); }

    static inline const QString kNoPreviousVersion =
        QStringLiteral("Попередньої версії немає: її зберігає лише оновлення, яке замінило встановлену.");
    static inline const QString kRollbackFailed =
        QStringLiteral("Не вдалося повернути попередню версію. Встановлена версія лишилася на місці.");

    // The failure an installation at place would end in because of where it
    // goes, checked before anything is downloaded; nothing when it may go there.
    std::optional<InstallOutcome> refusal(const AppPlace& place, bool recorded) const;

    // "ostrel-mnt-" + microseconds since the epoch, in the temporary folder.
    static QString mountPointNow();

private:
    QCoro::Task<InstallOutcome> macInstallDmg(Artefact artefact, AppPlace place, bool recorded,
                                              std::optional<Replacing> replacing) const;
    QCoro::Task<InstallOutcome> macOpen(QString path) const;
    QCoro::Task<InstallOutcome> linuxInstallProgram(Artefact artefact, AppPlace place, bool recorded,
                                                    std::optional<Replacing> replacing) const;
    InstallOutcome wrongSystem(const QString& builtFor) const;
    // The place is of a kind this system puts in place itself.
    bool placesFiles(const AppPlace& place) const;
    void forgetStalePrevious(const QString& appId) const;

    OsFamily os_;
    MacBundleTrust trust_;
    PreviousGenerations previous_;
};

extern const Provider<std::shared_ptr<const AppInstaller>> appInstallerProvider;

}  // namespace ostrel
