#include "app_launcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/common/files.h"
#include "core/common/process.h"
#include "core/installer/install_paths.h"

namespace ostrel {

const Provider<std::shared_ptr<const AppLauncher>> appLauncherProvider(
    "appLauncherProvider", [](Ref& ref) { return std::make_shared<const AppLauncher>(ref.watch(currentOsProvider)); });

QCoro::Task<bool> AppLauncher::isInstalled(PlatformRelease release) const {
    const QString path = expandHome(release.installedAppPath);
    co_return !refusalOfAppPath(path, os_) && QFileInfo::exists(path);
}

QCoro::Task<> AppLauncher::launch(PlatformRelease release) const {
    if (os_ == OsFamily::macos) {
        startDetached(QStringLiteral("open"), {bundlePathOf(expandHome(release.installedAppPath), os_)});
    } else {
        startDetached(expandHome(release.launchExecutable), {});
    }
    co_return;
}

QCoro::Task<> AppLauncher::uninstall(PlatformRelease release) const {
    const QString path = bundlePathOf(expandHome(release.installedAppPath), os_);
    // Only what the hub could have installed is ever deleted; anything else
    // was never installed, so there is nothing to remove.
    if (refusalOfAppPath(path, os_)) co_return;
    const QFileInfo info(path);
    if (!info.exists()) co_return;
    // A link is removed as a link, never followed into what it points at.
    if (info.isDir() && !info.isSymLink()) {
        if (!QDir(path).removeRecursively()) throw FileSystemError("cannot delete " + path.toStdString());
    } else if (!QFile::remove(path)) {
        throw FileSystemError("cannot delete " + path.toStdString());
    }
    co_return;
}

}  // namespace ostrel
