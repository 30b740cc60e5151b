#pragma once

#include <memory>

#include <QString>
#include <qcoro/qcorotask.h>

#include "core/catalog/catalog.h"
#include "core/platform/os.h"
#include "core/providers/provider_container.h"

namespace ostrel {

// Looks at the disk for an app, starts it and removes it.
class AppLauncher {
public:
    explicit AppLauncher(OsFamily os) : os_(os) {}

    // The release's installedAppPath is a place an app may live on this
    // system and exists (links followed: a dangling one is absent).
    QCoro::Task<bool> isInstalled(PlatformRelease release) const;
    // macOS: the system opener on the bundle. Elsewhere: launchExecutable,
    // detached in its own session, so closing the hub never closes the app.
    QCoro::Task<> launch(PlatformRelease release) const;
    // Removes the bundle (or the single file) at installedAppPath, a link as a
    // link; a path no app may live at is left alone. Raises when deleting fails.
    QCoro::Task<> uninstall(PlatformRelease release) const;

private:
    OsFamily os_;
};

extern const Provider<std::shared_ptr<const AppLauncher>> appLauncherProvider;

}  // namespace ostrel
