#pragma once

#include <memory>
#include <optional>

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/catalog/catalog.h"
#include "core/platform/os.h"

namespace ostrel {

class AppLauncher;
class InstalledApps;

// An app of the catalog with a release for this system, as this machine has it.
struct AppOnDisk {
    AppEntry app;
    PlatformRelease release;
    bool onDisk = false;              // at the place its release names
    std::optional<QString> recorded;  // the version this hub recorded, if any
    // On disk, recorded by this hub, and older than the release here.
    bool updateAvailable() const;
};

// The window's Library, its pending updates and the command line all ask
// this one question. In catalog order; apps without a release here are left
// out. The disk is asked about one app after the other.
QCoro::Task<QList<AppOnDisk>> appsOnDisk(Catalog catalog, OsFamily os, std::shared_ptr<const AppLauncher> launcher,
                                         InstalledApps records);

}  // namespace ostrel
