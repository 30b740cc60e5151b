#include "app_launcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "core/common/control_text.h"
#include "core/common/files.h"
#include "core/common/process.h"
#include "core/platform/install_paths.h"

namespace ostrel {
namespace {

// The first few non-empty lines an app wrote before it ended.
QString firstLines(const QString& errorFile) {
    // The log holds at most a MiB of what the app wrote.
    const OutsideFile file = readOutsideFile(errorFile, 2 << 20);
    if (file.status != OutsideFile::Status::Read) return {};
    QStringList lines;
    for (const QString& line : QString::fromUtf8(file.bytes.left(4096)).split(QLatin1Char('\n'))) {
        // Outside text in a line of ours: one line, unable to reorder it.
        const QString shown = bidiSafe(singleLine(stripControls(line))).trimmed();
        if (shown.isEmpty()) continue;
        lines << (shown.size() > 300 ? shown.left(299) + QChar(0x2026) : shown);
        if (lines.size() == 3) break;
    }
    return lines.join(QLatin1Char('\n'));
}

QString logFileFor(const QString& folder, const QString& program) {
    ensureDirectory(folder);
    // Named after the program; a name only a file system would object to is shortened.
    return folder + QLatin1Char('/') + QFileInfo(program).fileName().left(100) + QStringLiteral(".log");
}

}  // namespace

EarlyExitError::EarlyExitError(int exitCode, int signal, QString errorLines)
    : std::runtime_error(("ended at once with " +
                          (signal ? "signal " + std::to_string(signal) : "status " + std::to_string(exitCode)) +
                          (errorLines.isEmpty() ? std::string() : ": " + errorLines.toStdString()))),
      exitCode_(exitCode),
      signal_(signal),
      errorLines_(std::move(errorLines)) {}

QString EarlyExitError::messageFor(const QString& appName) const {
    QString why = errorLines_;
    if (why.isEmpty())
        why = signal_ ? QStringLiteral("його зупинив сигнал %1.").arg(signal_)
                      : QStringLiteral("код завершення %1.").arg(exitCode_);
    return appName + QStringLiteral(" не запустився: ") + why;
}

const Provider<std::shared_ptr<const AppLauncher>> appLauncherProvider(
    "appLauncherProvider", [](Ref& ref) { return std::make_shared<const AppLauncher>(ref.watch(currentOsProvider)); });

QCoro::Task<bool> AppLauncher::isInstalled(AppPlace place) const {
    const QString& path = place.target;
    if (refusalOfAppPath(path, os_)) co_return false;
    const QFileInfo info(path);
    co_return os_ == OsFamily::macos ? info.exists() : info.isFile();
}

QCoro::Task<> AppLauncher::launch(AppPlace place, std::shared_ptr<Cancellation> cancellation) const {
    if (os_ == OsFamily::macos) {
        startDetached(QStringLiteral("open"), {bundlePathOf(place.target, os_)});
        co_return;
    }
    const QString program = programOf(place);
    QList<std::pair<QByteArray, QByteArray>> environment;
    const bool canMount = options_.canMountAppImages.value_or(systemCanMountAppImages());
    if (!canMount && program.endsWith(QStringLiteral(".AppImage"), Qt::CaseInsensitive))
        environment.append(std::pair<QByteArray, QByteArray>("APPIMAGE_EXTRACT_AND_RUN", "1"));
    const QString folder =
        options_.logFolder.isEmpty()
            ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/OstrelCentre/logs")
            : options_.logFolder;
    const QString errorFile = logFileFor(folder, program);
    const std::optional<EarlyEnd> end = co_await startWatched(program, {}, environment, errorFile, options_.watch, std::move(cancellation));
    if (end && !end->succeeded()) throw EarlyExitError(end->exitCode, end->signal, firstLines(errorFile));
}

QCoro::Task<std::optional<LaunchFailure>> startApp(const AppLauncher& launcher, QString appName, AppPlace place,
                                                   std::shared_ptr<Cancellation> cancellation) {
    try {
        co_await launcher.launch(std::move(place), std::move(cancellation));
    } catch (const EarlyExitError& e) {
        co_return LaunchFailure{e.messageFor(appName), e.errorLines()};
    } catch (const std::exception& e) {
        const QString detail = QString::fromUtf8(e.what());
        co_return LaunchFailure{appName + QStringLiteral(" не запустився: ") + detail, detail};
    }
    co_return std::nullopt;
}

QString AppLauncher::programOf(const AppPlace& place) {
    // What starts is what was installed: a catalog never names another program.
    const QString program = QDir::cleanPath(place.program);
    if (program != QDir::cleanPath(place.target))
        throw std::runtime_error("the program to start is not the installed app: " + program.toStdString());
    return program;
}

QCoro::Task<> AppLauncher::uninstall(AppPlace place, std::optional<InstalledFile> installed) const {
    const QString path = bundlePathOf(place.target, os_);
    // Only what the hub could have installed is ever deleted; anything else
    // was never installed, so there is nothing to remove.
    if (refusalOfAppPath(path, os_)) co_return;
    const QFileInfo info(path);
    if (!info.exists()) co_return;
    const bool putThereByTheHub = installed && installed->isStillAt(path);
    // A link is removed as a link, never followed into what it points at.
    if (info.isDir() && !info.isSymLink()) {
        // A folder is never an app on Linux: whatever it holds is the user's.
        if (os_ != OsFamily::macos) co_return;
        if (!putThereByTheHub && !QFileInfo(path + QStringLiteral("/Contents/Info.plist")).isFile())
            throw FileSystemError(path.toStdString() + " is not an app bundle that Ostrel installed");
        if (!QDir(path).removeRecursively()) throw FileSystemError("cannot delete " + path.toStdString());
        co_return;
    }
    if (os_ != OsFamily::macos && !putThereByTheHub && !isAppImageFile(path))
        throw FileSystemError(path.toStdString() + " is not the app that Ostrel installed");
    if (!QFile::remove(path)) {
        throw FileSystemError("cannot delete " + path.toStdString());
    }
    co_return;
}

}  // namespace ostrel
