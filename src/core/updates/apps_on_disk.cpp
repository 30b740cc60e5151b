#include "apps_on_disk.h"

#include "core/launcher/app_launcher.h"
#include "core/storage/installed_apps_store.h"
#include "core/updates/version.h"

namespace ostrel {

bool AppOnDisk::updateAvailable() const { return onDisk && recorded && isNewerVersion(release.version, *recorded); }

QCoro::Task<QList<AppOnDisk>> appsOnDisk(Catalog catalog, OsFamily os, std::shared_ptr<const AppLauncher> launcher,
                                         InstalledApps records) {
    QList<AppOnDisk> apps;
    for (const AppEntry& app : catalog.apps) {
        std::optional<PlatformRelease> release = app.releaseFor(os);
        if (!release) continue;
        const bool onDisk = co_await launcher->isInstalled(release->place());
        const InstalledRecord* record = records.find(app.id);
        apps.append({app, std::move(*release), onDisk, record ? std::optional(record->version) : std::nullopt});
    }
    co_return apps;
}

}  // namespace ostrel
