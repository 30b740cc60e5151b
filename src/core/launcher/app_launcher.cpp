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
    co_return QFileInfo::exists(expandHome(release.installedAppPath));
}

QCoro::Task<> AppLauncher::launch(PlatformRelease release) const {
    if (os_ == OsFamily::macos) {
        startDetached(QStringLiteral("open"), {bundlePathOf(expandHome(release.installedAppPath))});
    } else {
        startDetached(expandHome(release.launchExecutable), {});
    }
    co_return;
}

QCoro::Task<> AppLauncher::uninstall(PlatformRelease release) const {
    const QString path = expandHome(bundlePathOf(release.installedAppPath));
    if (auto reason = refusalToReplace(path))
        throw FileSystemError(("refusing to delete " + path + ": " + *reason).toStdString());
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
