#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <QString>
#include <qcoro/qcorotask.h>

#include "core/catalog/catalog.h"
#include "core/common/background.h"
#include "core/download/download_manager.h"
#include "core/providers/provider_container.h"
#include "core/storage/installed_apps_store.h"

class QLockFile;

namespace ostrel {

class AppInstaller;
class AppLauncher;
class DesktopEntries;
class InstalledAppsStore;
class InstallController;

// The installations this process runs, by app id. A run belongs to its app,
// not to the catalog entry it was started from: a controller made while one
// runs (a reloaded catalog changed the entry) shows that run.
class InstallRuns {
public:
    std::shared_ptr<InstallController> runningFor(const QString& appId) const;
    void begin(const QString& appId, const std::shared_ptr<InstallController>& controller);
    void end(const QString& appId, const InstallController* controller);

private:
    std::vector<std::pair<QString, std::weak_ptr<InstallController>>> runs_;
};

// Cancelled when the container goes (the window closes, a test ends): work
// that nobody awaits then ends instead of lying suspended.
extern const Provider<std::shared_ptr<Cancellation>> containerLifetimeProvider;
extern const Provider<std::shared_ptr<InstallRuns>> installRunsProvider;

struct InstallIdle {
    bool installed = false;
    std::optional<QString> installedVersion;
    bool updateAvailable = false;
    // The last start from here failed: why, in a sentence, and what the app
    // wrote before it ended. Cleared by the next start or refresh.
    QString launchProblem;
    QString launchDetail;
    // The version a rollback would bring back, while one is kept.
    std::optional<QString> previousVersion;
    bool operator==(const InstallIdle&) const = default;
};
struct InstallDownloading {
    DownloadProgress progress;
    bool operator==(const InstallDownloading&) const = default;
};
struct InstallInstalling {
    QString message = QStringLiteral("Встановлюю…");
    bool operator==(const InstallInstalling&) const = default;
};
struct InstallSuccess {
    bool operator==(const InstallSuccess&) const = default;
};
struct InstallHandedOff {
    QString message;
    bool operator==(const InstallHandedOff&) const = default;
};
struct InstallFailure {
    QString message;
    // What went wrong underneath (status and host, a tool's exit code and
    // output, the file-system error), for "Деталі"; never a secret.
    QString detail;
    bool operator==(const InstallFailure&) const = default;
};

// One app's installation state; exactly one of the six at a time.
using InstallState =
    std::variant<InstallIdle, InstallDownloading, InstallInstalling, InstallSuccess, InstallHandedOff, InstallFailure>;

QString toString(const InstallState& state);

// One installation, resolved once from its release: what is fetched, and
// where the app goes and what starts it. Below the controller nothing reads
// the release itself.
struct InstallPlan {
    DownloadPlan download;
    AppPlace place;
};

// The per-app state machine behind install, update, launch and remove:
// download, install, record and launch, in that order.
class InstallController : public StateNotifier<InstallState>,
                          public std::enable_shared_from_this<InstallController> {
public:
    struct Services {
        std::shared_ptr<DownloadManager> downloads;
        std::shared_ptr<const AppInstaller> installer;
        std::shared_ptr<const AppLauncher> launcher;
        std::shared_ptr<InstalledAppsStore> store;
        std::shared_ptr<InstallRuns> runs = std::make_shared<InstallRuns>();
        // Menu entries for installed AppImages; none where the system has no such menus.
        std::shared_ptr<const DesktopEntries> desktop;
    };

    // Starts idle and not installed; call refreshInBackground() once shared.
    InstallController(AppEntry app, PlatformRelease release, Services services, KeepAlive keepAlive = {});

    const AppEntry& app() const { return app_; }
    const PlatformRelease& release() const { return release_; }

    // What follows a successful installation: the app is started, or (a
    // repair, an update in the background) left for its next start.
    enum class Afterwards { launch, leaveClosed };
    // Download, install, record, launch. Every failure from the download on
    // ends in InstallFailure; a download URL that is not a URL raises and
    // changes nothing. Ignored while this process runs one for the app.
    QCoro::Task<> startInstall(Afterwards afterwards = Afterwards::launch);
    // Cancels this app's running download, also one started by another controller.
    void cancel();
    // Starts the app; when it does not start, the idle state says why.
    QCoro::Task<> launch();
    // Removes the app and forgets it, with its kept previous version; when
    // deleting fails the record stays and the state tells why. Ignored while
    // this process installs the app.
    QCoro::Task<> uninstall();
    // Swaps the installed version with the kept previous one and records it;
    // the newer one is kept in its stead, so it shows as an update again. A
    // failure ends in InstallFailure with the installed version untouched.
    // Ignored while this process downloads or installs the app; waits for a
    // run that only watches the app it installed start.
    QCoro::Task<> rollback();
    QCoro::Task<> refresh();
    void refreshInBackground();
    // Shows the run this process has going for the app, if any, until it
    // ends; then shows its outcome or refreshes. False when none runs.
    bool followRunningInstall();
    // A run of this app goes on in this process (started here or followed).
    bool busy() const;
    // What it only waits for (a start being watched, a rollback waiting for
    // a run) ends when `lifetime` is cancelled instead of lying suspended.
    void waitUntilGone(std::shared_ptr<Cancellation> lifetime);

    // The last path segment, decoded, when it is a plain file name; otherwise
    // "<id>-<version>" (a name from a URL never leaves the downloads folder).
    QString filenameFromUrl(const QString& url) const;

    // The failure of a run while another process of the hub installs the same app.
    static inline const QString kBusyElsewhere =
        QStringLiteral("Цей застосунок уже встановлює інший процес Ostrel. Спробуй, коли він закінчить.");

    // What a failed run shows for an error.
    static InstallFailure failureFor(const std::exception_ptr& error);
    // The start of what a run that installed the app shows when the app then
    // does not start.
    static inline const QString kInstalledButNotStarted = QStringLiteral("Встановлено, але не вдалося запустити: ");
    // The rollback button: "Повернути v2.4.1".
    static QString rollbackLabel(const QString& version) { return QStringLiteral("Повернути v") + version; }

private:
    // Runs body as this app's one run in this process, kept alive until it ends.
    QCoro::Task<> exclusively(std::function<QCoro::Task<>()> body);
    // The lock that makes a run the only one for the app among the hub's
    // processes; null, with the state saying so, when another holds it.
    QCoro::Task<std::shared_ptr<QLockFile>> lockTheApp();
    QCoro::Task<> run(std::shared_ptr<CancelToken> token, QString fileName, Afterwards afterwards);
    QCoro::Task<> rollBackNow();
    QCoro::Task<> start();
    QCoro::Task<> addToTheMenus(AppPlace place);
    // recorded: the hub's record names the app, so an update may use its blocks.
    InstallPlan planFor(const QString& fileName, bool recorded) const;
    bool putThereByTheHub(const QString& target) const;
    void removeArtefact(const InstalledFile::Artefact& artefact) const;
    std::optional<InstalledFile> fileAt(const QString& target, const QString& sha256) const;
    void followedRunEnded(const InstallState& outcome);

    AppEntry app_;
    PlatformRelease release_;
    Services services_;
    KeepAlive keepAlive_;
    std::shared_ptr<CancelToken> token_;
    std::shared_ptr<Cancellation> waits_ = std::make_shared<Cancellation>();
    bool running_ = false;
    std::weak_ptr<InstallController> followed_;
    std::vector<std::weak_ptr<InstallController>> followers_;
};

// One controller per app a view looks at, kept while a run goes on.
extern const StateNotifierFamily<InstallController, AppEntry> installControllerProvider;

}  // namespace ostrel
