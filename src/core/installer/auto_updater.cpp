#include "auto_updater.h"

#include <QPointer>

#include "core/common/background.h"
#include "core/common/log.h"
#include "core/installer/app_installer.h"
#include "core/installer/install_controller.h"
#include "core/storage/installed_apps_store.h"
#include "core/updates/auto_updates.h"
#include "core/updates/pending_updates.h"

namespace ostrel {

AutoUpdater::AutoUpdater(std::shared_ptr<ProviderContainer> container, QObject* parent)
    : QObject(parent), container_(std::move(container)) {
    setting_ = container_->listen(autoUpdatesProvider, [this](const bool&) { consider(); });
    pending_ = container_->listen(pendingUpdatesProvider, [this](const AsyncValue<QList<PendingUpdate>>&) { consider(); },
                                  true);
}

void AutoUpdater::consider() {
    if (running_ || !container_->read(autoUpdatesProvider)) return;
    runInBackground(installAll(), QStringLiteral("[Updates] background update failed:"));
}

QCoro::Task<> AutoUpdater::installAll() {
    QPointer<AutoUpdater> self(this);
    running_ = true;
    struct Done {
        QPointer<AutoUpdater> self;
        ~Done() {
            if (self) self->running_ = false;
        }
    } done{self};
    for (;;) {
        if (!self || !container_->read(autoUpdatesProvider)) co_return;
        const AsyncValue<QList<PendingUpdate>> pending = container_->read(pendingUpdatesProvider);
        if (pending.isLoading() || !pending.hasValue() || pending.hasError()) co_return;
        std::optional<PendingUpdate> next;
        const auto installer = container_->read(appInstallerProvider);
        for (const PendingUpdate& u : *pending.valueOrNull()) {
            const QString key = u.app.id + QLatin1Char(' ') + u.release.version;
            if (tried_.contains(key)) continue;
            // Kept as the previous version: the person rolled back from it, and
            // only they bring it back.
            if (const auto kept = installer->previousOf(u.app.id, u.release.place()); kept && kept->version == u.release.version) {
                tried_.insert(key);
                logLine(QStringLiteral("[Updates] %1 %2 was rolled back; not installed in the background")
                            .arg(u.app.id, u.release.version));
                continue;
            }
            next = u;
            break;
        }
        if (!next) co_return;
        tried_.insert(next->app.id + QLatin1Char(' ') + next->release.version);
        logLine(QStringLiteral("[Updates] installing %1 %2 in the background").arg(next->app.id, next->release.version));
        std::shared_ptr<InstallController> controller =
            container_->notifier(installControllerProvider(next->app)).shared_from_this();
        // Held while it runs: nothing else may be watching the app.
        ProviderSubscription keep = container_->listen(installControllerProvider(next->app), [](const InstallState&) {});
        co_await controller->startInstall(InstallController::Afterwards::leaveClosed);
        if (!self) co_return;
        const InstalledApps records = container_->read(installedAppsStoreProvider)->readAll();
        const InstalledRecord* record = records.find(next->app.id);
        if (record && record->version == next->release.version) {
            container_->notifier(backgroundUpdatesProvider)
                .add({next->app.id, next->app.name, next->installedVersion, next->release.version});
        } else if (const auto* failure = std::get_if<InstallFailure>(&controller->state())) {
            logLine(QStringLiteral("[Updates] background update of %1 failed: %2").arg(next->app.id, failure->message));
        }
        // The pending list follows the recording; the next one is read anew.
        const AsyncValue<QList<PendingUpdate>> after = container_->read(pendingUpdatesProvider);
        if (after.isLoading()) co_return;  // its listener calls again when it is ready
    }
}

}  // namespace ostrel
