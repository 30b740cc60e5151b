#include "pending_updates.h"

#include "core/catalog/catalog_repository.h"
#include "core/launcher/app_launcher.h"
#include "core/storage/installed_apps_store.h"
#include "core/updates/apps_on_disk.h"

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
    QList<PendingUpdate> updates;
    for (const AppOnDisk& a : co_await appsOnDisk(std::move(catalog), os, std::move(launcher), store->readAll()))
        if (a.updateAvailable()) updates.append({a.app, a.release, *a.recorded});
    co_return updates;
}

}  // namespace ostrel
