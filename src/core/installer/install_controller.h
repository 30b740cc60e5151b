#pragma once

#include <memory>
#include <optional>
#include <variant>

#include <QString>
#include <qcoro/qcorotask.h>

#include "core/catalog/catalog.h"
#include "core/download/download_manager.h"
#include "core/providers/provider_container.h"

namespace ostrel {

class AppInstaller;
class AppLauncher;
class InstalledAppsStore;

struct InstallIdle {
    bool installed = false;
    std::optional<QString> installedVersion;
    bool updateAvailable = false;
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
    };

    // Starts idle and not installed; call refreshInBackground() once shared.
    InstallController(AppEntry app, PlatformRelease release, Services services, KeepAlive keepAlive = {});

    const AppEntry& app() const { return app_; }
    const PlatformRelease& release() const { return release_; }

    // Download, install, record, launch. Every failure from the download on
    // ends in InstallFailure; a download URL that is not a URL raises and
    // changes nothing. Ignored while a run of this controller is going on.
    QCoro::Task<> startInstall();
    void cancel();
    QCoro::Task<> launch();
    QCoro::Task<> uninstall();
    QCoro::Task<> refresh();
    void refreshInBackground();

    // The last path segment, decoded, when it is a plain file name; otherwise
    // "<id>-<version>" (a name from a URL never leaves the downloads folder).
    QString filenameFromUrl(const QString& url) const;

    // The failure of a run while another process of the hub installs the same app.
    static inline const QString kBusyElsewhere =
        QStringLiteral("Цей застосунок уже встановлює інший процес Ostrel. Спробуй, коли він закінчить.");

    // What a failed run shows for an error.
    static InstallFailure failureFor(const std::exception_ptr& error);

private:
    AppEntry app_;
    PlatformRelease release_;
    Services services_;
    KeepAlive keepAlive_;
    std::shared_ptr<CancelToken> token_;
    bool running_ = false;
};

// One controller per app a view looks at, kept while a run goes on.
extern const StateNotifierFamily<InstallController, AppEntry> installControllerProvider;

}  // namespace ostrel
