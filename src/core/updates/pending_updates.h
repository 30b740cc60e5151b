#pragma once

#include <memory>

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/catalog/catalog.h"
#include "core/providers/provider_container.h"

namespace ostrel {

class AppLauncher;
class InstalledAppsStore;

// An app this hub installed, still on disk, whose catalog release here is
// newer than the version recorded at installation.
struct PendingUpdate {
    AppEntry app;
    PlatformRelease release;
    QString installedVersion;
    bool operator==(const PendingUpdate&) const = default;
};

// In catalog order; the disk is asked about one app after the other.
QCoro::Task<QList<PendingUpdate>> findPendingUpdates(Catalog catalog, OsFamily os,
                                                     std::shared_ptr<const AppLauncher> launcher,
                                                     std::shared_ptr<InstalledAppsStore> store);

extern const FutureProvider<QList<PendingUpdate>> pendingUpdatesProvider;
// The number of pending updates; 0 while they load or when they failed.
extern const Provider<int> pendingUpdatesCountProvider;

}  // namespace ostrel
