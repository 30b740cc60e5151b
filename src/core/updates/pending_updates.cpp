#include "pending_updates.h"

#include "core/catalog/catalog_repository.h"
#include "core/launcher/app_launcher.h"
#include "core/storage/installed_apps_store.h"
#include "core/updates/version.h"

namespace ostrel {

namespace {
QCoro::Task<QList<PendingUpdate>> pendingFrom(QCoro::Task<Catalog> catalog, OsFamily os,
                                              std::shared_ptr<const AppLauncher> launcher,
                                              std::shared_ptr<InstalledAppsStore> store) {
    co_return co_await findPendingUpdates(co_await std::move(catalog), os, std::move(launcher), std::move(store));
}
}  // namespace

const FutureProvider<QList<PendingUpdate>> pendingUpdatesProvider(
    "pendingUpdatesProvider", [](Ref& ref) {
        auto catalog = ref.future(catalogProvider);
        auto store = ref.watch(installedAppsStoreProvider);
        // Follows what is on disk: an installation or a removal, here or by
        // another process of the hub, changes what is pending.
        ProviderContainer* container = &ref.container();
        const int listener = store->addListener([container] { container->invalidate(pendingUpdatesProvider); });
        ref.onDispose([store, listener] { store->removeListener(listener); });
        return pendingFrom(std::move(catalog), ref.watch(currentOsProvider), ref.watch(appLauncherProvider),
                           std::move(store));
    });

const Provider<int> pendingUpdatesCountProvider("pendingUpdatesCountProvider", [](Ref& ref) {
    const AsyncValue<QList<PendingUpdate>> updates = ref.watch(pendingUpdatesProvider);
    return updates.maybeWhen([](const QList<PendingUpdate>& list) { return static_cast<int>(list.size()); },
                             [] { return 0; });
});

QCoro::Task<QList<PendingUpdate>> findPendingUpdates(Catalog catalog, OsFamily os,
                                                     std::shared_ptr<const AppLauncher> launcher,
                                                     std::shared_ptr<InstalledAppsStore> store) {
    const InstalledApps records = store->readAll();
    QList<PendingUpdate> updates;
    for (const AppEntry& app : catalog.apps) {
        const std::optional<PlatformRelease> release = app.releaseFor(os);
        if (!release) continue;
        const InstalledRecord* record = records.find(app.id);
        if (!record) continue;
        const QString recorded = record->version;
        if (!co_await launcher->isInstalled(*release)) continue;
        if (isNewerVersion(release->version, recorded)) updates.append({app, *release, recorded});
    }
    co_return updates;
}

}  // namespace ostrel
