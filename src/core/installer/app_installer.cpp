#include "app_installer.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(Q_OS_LINUX)
#include <sys/resource.h>
#endif

#include "core/common/files.h"
#include "core/common/log.h"
#include "core/common/process.h"
#include "core/common/worker.h"
#include "core/installer/mac_bundle.h"
#include "core/platform/install_paths.h"

namespace ostrel {

const Provider<std::shared_ptr<const AppInstaller>> appInstallerProvider(
    "appInstallerProvider", [](Ref& ref) { return std::make_shared<const AppInstaller>(ref.watch(currentOsProvider)); });

namespace {

InstallOutcome unsafeTarget(const QString& target, const QString& reason) {
    return InstallOutcome::failure(QStringLiteral("Каталог вказує небезпечне місце для встановлення: %1 (%2).")
                                       .arg(target, reason));
}

QCoro::Task<> detach(QString mountPoint) {
    try {
        const QStringList arguments{QStringLiteral("detach"), mountPoint, QStringLiteral("-quiet"),
                                    QStringLiteral("-force")};
        co_await runProcess(mac::tool("hdiutil"), arguments);
    } catch (...) {
        // The image is released when the system gives up on it; nothing to tell.
    }
    QDir().rmdir(mountPoint);  // made before attaching; stays while still mounted
}

}  // namespace

InstallOutcome InstallOutcome::success() { return {InstallStatus::success, QStringLiteral("Встановлено.")}; }

InstallOutcome InstallOutcome::handedOff() {
    return {InstallStatus::handedOff,
            QStringLiteral("Інсталер відкрито. Перетягни застосунок у Applications, потім поверни мене сюди.")};
}

InstallOutcome InstallOutcome::failure(QString message, QString detail) {
    return {InstallStatus::failure, std::move(message), std::move(detail)};
}

namespace {
QString toolDetail(const QString& tool, const ProcessResult& result) {
    return QStringLiteral("%1: exit code %2\n%3").arg(tool).arg(result.exitCode).arg(result.standardError.trimmed());
}
}  // namespace

QString AppInstaller::mountPointNow() {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    return QDir::tempPath() + QStringLiteral("/ostrel-mnt-") + QString::number(micros);
}

InstallOutcome AppInstaller::wrongSystem(const QString& builtFor) const {
    return InstallOutcome::failure(
        QStringLiteral("Цей застосунок зібраний під %1, але ти на %2.").arg(builtFor, osFamilyName(os_)));
}

bool AppInstaller::placesFiles(const AppPlace& place) const {
    return (place.kind == InstallerKind::dmg && os_ == OsFamily::macos) ||
           (place.kind == InstallerKind::appimage && os_ == OsFamily::linux);
}

std::optional<InstallOutcome> AppInstaller::refusal(const AppPlace& place, bool recorded) const {
    // Only the kinds this system installs itself put anything in place.
    if (!placesFiles(place)) return std::nullopt;
    const QString& target = place.target;
    if (auto reason = refusalOfInstallTarget(target, os_, recorded)) return unsafeTarget(target, *reason);
    return std::nullopt;
}

QCoro::Task<InstallOutcome> AppInstaller::install(QString path, AppPlace place, bool recorded,
                                                  std::optional<Replacing> replacing) const {
    // Named first: g++ 12 mishandles a braced list inside a co_await operand.
    Artefact named{std::move(path), nullptr};
    co_return co_await install(std::move(named), std::move(place), recorded, std::move(replacing));
}

QCoro::Task<InstallOutcome> AppInstaller::install(Artefact artefact, AppPlace place, bool recorded,
                                                  std::optional<Replacing> replacing) const {
    switch (place.kind) {
        case InstallerKind::dmg:
            if (os_ != OsFamily::macos) co_return wrongSystem(QStringLiteral("macOS"));
            co_return co_await macInstallDmg(artefact, place, recorded, replacing);
        case InstallerKind::pkg:
            if (os_ != OsFamily::macos) co_return wrongSystem(QStringLiteral("macOS"));
            co_return co_await macOpen(artefact.path);
        case InstallerKind::exe:
        case InstallerKind::msi: co_return wrongSystem(QStringLiteral("Windows"));
        case InstallerKind::appimage:
            if (os_ != OsFamily::linux) co_return wrongSystem(QStringLiteral("Linux"));
            co_return co_await linuxInstallProgram(artefact, place, recorded, replacing);
        case InstallerKind::zip: break;
    }
    co_return InstallOutcome::failure(QStringLiteral("Формат ZIP поки не підтримується."));
}

QCoro::Task<InstallOutcome> AppInstaller::macInstallDmg(Artefact artefact, AppPlace place, bool recorded,
                                                        std::optional<Replacing> replacing) const {
    const QString target = place.target;
    // Checked before mounting: the catalog never decides what gets deleted.
    if (auto refused = refusal(place, recorded)) co_return *refused;
    const QString path = artefact.path;

    // A download keeps the name its URL gave it; hdiutil is handed one that
    // says it is a disk image, through a link beside nothing else.
    std::optional<QTemporaryDir> named;
    QString image = path;
    if (!path.endsWith(QLatin1String(".dmg"), Qt::CaseInsensitive)) {
        named.emplace(QDir::tempPath() + QStringLiteral("/ostrel-image-XXXXXX"));
        image = named->filePath(QFileInfo(path).fileName() + QStringLiteral(".dmg"));
        if (!named->isValid() || !QFile::link(QFileInfo(path).absoluteFilePath(), image))
            throw FileSystemError("cannot name the disk image " + path.toStdString());
    }

    // hdiutil reads the image by name, in a folder only this user writes: the
    // name must still lead to the bytes that were verified.
    if (artefact.verified && !artefact.verified->isNamedBy(path))
        throw FileSystemError("the verified disk image was replaced: " + path.toStdString());

    const QString mountPoint = mountPointNow();
    const QStringList attach{QStringLiteral("attach"),     image,
                             QStringLiteral("-nobrowse"),  QStringLiteral("-noautoopen"),
                             QStringLiteral("-noverify"),  QStringLiteral("-mountpoint"),
                             mountPoint};
    // hdiutil mounts at a folder that exists.
    QDir().mkpath(mountPoint);
    const ProcessResult mounted = co_await runProcess(mac::tool("hdiutil"), attach);
    if (mounted.exitCode != 0) {
        QDir().rmdir(mountPoint);
        co_return InstallOutcome::failure(QStringLiteral("Не вдалося відкрити образ: ") + mounted.standardError,
                                          toolDetail(QStringLiteral("hdiutil attach"), mounted));
    }

    std::optional<InstallOutcome> outcome;
    std::exception_ptr error;
    // The bundle being replaced, on its way to being the previous generation.
    std::unique_ptr<PreviousGenerations::Aside> aside;
    try {
        QString bundle;
        QDirIterator entries(mountPoint, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        while (entries.hasNext()) {
            const QString entry = entries.next();
            if (entry.endsWith(QStringLiteral(".app"))) {
                bundle = entry;
                break;
            }
        }
        if (bundle.isEmpty()) {
            outcome = InstallOutcome::failure(QStringLiteral("У образі немає застосунку (.app)."));
        } else {
            const QFileInfo existing(target);
            if (existing.isDir() && !existing.isSymLink()) {
                if (replacing)
                    aside = previous_.moveAside(replacing->appId, replacing->version, target, existing.fileName());
                // macOS may refuse: that is said plainly, not as an unexpected error.
                if (!aside) outcome = mac::removePreviousBundle(target);
            } else if (existing.exists() || existing.isSymLink()) {
                if (!QFile::remove(target)) throw FileSystemError("cannot remove " + target.toStdString());
            }
        }
        if (!outcome) {
            ensureDirectory(QFileInfo(target).absolutePath());
            const QStringList copy{QStringLiteral("-R"), bundle, target};
            const ProcessResult copied =
                co_await runProcess(mac::tool("cp"), copy, false, kNoTimeLimit, ProcessPriority::background);
            if (copied.exitCode != 0) {
                outcome = InstallOutcome::failure(QStringLiteral("Не вдалося скопіювати застосунок: ") +
                                                      copied.standardError,
                                                  toolDetail(QStringLiteral("cp -R"), copied));
                if (aside) {
                    // The version it replaced goes back in place of the partial copy.
                    std::error_code ignored;
                    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(target).toStdString()), ignored);
                    aside->putBack();
                }
            } else {
                const QStringList clear{QStringLiteral("-dr"), QStringLiteral("com.apple.quarantine"), target};
                co_await runProcess(mac::tool("xattr"), clear, false, kNoTimeLimit,
                                    ProcessPriority::background);
                outcome = co_await mac::checkTrust(target, trust_);
                if (outcome) {
                    // Never left where it would count as installed.
                    std::error_code ignored;
                    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(target).toStdString()), ignored);
                    if (aside) aside->putBack();
                } else {
                    outcome = InstallOutcome::success();
                    if (aside) aside->keep();
                }
            }
        }
    } catch (...) {
        error = std::current_exception();
    }
    co_await detach(mountPoint);
    if (error) std::rethrow_exception(error);
    co_return *outcome;
}

QCoro::Task<InstallOutcome> AppInstaller::macOpen(QString path) const {
    const QStringList open{path};
    const ProcessResult opened = co_await runProcess(mac::tool("open"), open);
    if (opened.exitCode == 0) co_return InstallOutcome::handedOff();
    co_return InstallOutcome::failure(QStringLiteral("Не вдалося відкрити інсталер: ") + opened.standardError,
                                      toolDetail(QStringLiteral("open"), opened));
}

namespace {

// A fresh name beside the target, taken by creating it: a hard link to the
// verified file where both lie on one file system (not a byte is written),
// else an empty file of its own, held open to be filled. Either way from the
// descriptor, never from a name that could have been swapped.
struct Staging {
    QString name;
    std::shared_ptr<const OpenFile> copy;  // null when linked
};

Staging takeStagingName(const OpenFile& verified, const QString& target) {
    const QFileInfo info(target);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString name = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') +
                             QString::number(QRandomGenerator::global()->generate(), 36) + QStringLiteral(".installing");
        const int error = linkOpenFile(verified, name);
        if (error == 0) return {name, nullptr};
        if (error == EEXIST) continue;
        // Another file system (EXDEV), or no link from a descriptor here: a copy.
        const int fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
        if (fd >= 0) return {name, std::make_shared<const OpenFile>(fd, name)};
        if (errno != EEXIST)
            throw FileSystemError("cannot write beside " + target.toStdString() + ": " + std::strerror(errno));
    }
    throw FileSystemError("cannot find a free name beside " + target.toStdString());
}

// The whole file copied inside the kernel (reflinked where the file system can),
// behind the window's thread when both want a core. Runs on a worker; empty
// when done, else what failed.
QString copyInKernel(const OpenFile& from, const OpenFile& to) {
#if defined(Q_OS_LINUX)
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
#endif
    const int in = from.descriptor(), out = to.descriptor();
    // From the first byte, whatever the descriptors' positions.
    off_t inAt = 0, outAt = 0;
    QString error;
    bool inKernel = true;
    std::vector<char> buffer;
    while (error.isEmpty()) {
        ssize_t n = -1;
#if defined(Q_OS_LINUX)
        if (inKernel) {
            n = ::copy_file_range(in, &inAt, out, &outAt, size_t{64} << 20, 0);
            // Kernels and file systems that cannot: plain reads and writes.
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                inKernel = false;
                continue;
            }
        } else
#endif
        {
            buffer.resize(size_t{1} << 20);
            n = ::pread(in, buffer.data(), buffer.size(), inAt);
            for (ssize_t written = 0; n > 0 && written < n;) {
                const ssize_t w = ::pwrite(out, buffer.data() + written, size_t(n - written), outAt);
                if (w > 0) {
                    written += w;
                    outAt += w;
                } else if (errno != EINTR) {
                    n = -1;
                }
            }
            if (n > 0) inAt += n;
        }
        if (n == 0) break;
        if (n < 0 && errno != EINTR) error = QString::fromLocal8Bit(std::strerror(errno));
    }
    if (error.isEmpty() && ::fsync(out) != 0) error = QString::fromLocal8Bit(std::strerror(errno));
#if defined(Q_OS_LINUX)
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 0);
#endif
    return error;
}

}  // namespace

void AppInstaller::forgetStalePrevious(const QString& appId) const {
    // It is older than the version just replaced: a rollback would skip one.
    try {
        previous_.remove(appId);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("[Install] an older version of %1 stays kept: %2").arg(appId, QString::fromUtf8(e.what())));
    }
}

std::optional<PreviousGeneration> AppInstaller::previousOf(const QString& appId, const AppPlace& place) const {
    if (!placesFiles(place)) return std::nullopt;
    const QString& target = place.target;
    if (refusalOfAppPath(target, os_)) return std::nullopt;
    return previous_.find(appId, target, os_ == OsFamily::macos);
}

RollbackOutcome AppInstaller::rollBack(const QString& appId, const AppPlace& place, const QString& currentVersion,
                                       bool recorded) const {
    const auto kept = previousOf(appId, place);
    if (!kept) return {InstallOutcome::failure(kNoPreviousVersion), {}};
    if (auto refused = refusal(place, recorded)) return {*refused, {}};
    const QString& target = place.target;
    // Only a version of the same kind takes the installed one's place: a
    // bundle for a bundle, a file for a file, never a link.
    const QFileInfo installed(target);
    const bool sameKind = !installed.isSymLink() && (os_ == OsFamily::macos ? installed.isDir() : installed.isFile());
    if (!sameKind)
        return {InstallOutcome::failure(kRollbackFailed, QStringLiteral("%1 is not an installed version").arg(target)),
                {}};
    try {
        previous_.swap(appId, *kept, target, currentVersion);
    } catch (const FileSystemError& e) {
        return {InstallOutcome::failure(kRollbackFailed, QString::fromUtf8(e.what())), {}};
    }
    return {InstallOutcome::success(), kept->version};
}

void AppInstaller::forgetPrevious(const QString& appId) const { previous_.remove(appId); }

QCoro::Task<InstallOutcome> AppInstaller::linuxInstallProgram(Artefact artefact, AppPlace place, bool recorded,
                                                              std::optional<Replacing> replacing) const {
    const QString target = place.target;
    if (auto refused = refusal(place, recorded)) co_return *refused;

    std::shared_ptr<const OpenFile> source = artefact.verified;
    if (!source) {
        try {
            source = OpenFile::open(artefact.path);
        } catch (const FileSystemError& e) {
            const QString error = QString::fromUtf8(e.what());
            co_return InstallOutcome::failure(QStringLiteral("Не вдалося скопіювати застосунок: ") + error, error);
        }
    }
    ensureDirectory(QFileInfo(target).absolutePath());
    // Put in place under a name of its own beside the target, then renamed over
    // it: a running old version keeps its file, and a failure leaves the old one.
    const Staging taken = takeStagingName(*source, target);
    const QString staging = taken.name;
    struct Remove {
        QString path;
        ~Remove() {
            if (!path.isEmpty()) QFile::remove(path);
        }
    } leftover{staging};
    if (taken.copy) {
        auto copy = [from = source, to = taken.copy] { return copyInKernel(*from, *to); };
        const QString error = co_await onWorker(copy);
        if (!error.isEmpty())
            co_return InstallOutcome::failure(QStringLiteral("Не вдалося скопіювати застосунок: ") + error,
                                              QStringLiteral("copy to %1: %2").arg(staging, error));
    }
    // The staging name's own file: the verified one itself when linked.
    const int staged = taken.copy ? taken.copy->descriptor() : source->descriptor();
    if (::fchmod(staged, 0755) != 0)
        throw FileSystemError("cannot make " + target.toStdString() + " executable: " + std::strerror(errno));
    // The version it replaces is kept when the record names it: exchanged with
    // the new one in one step, then moved from the private name into the
    // previous generations. Where either cannot be done, it goes as before.
    const QFileInfo existing(target);
    if (replacing && existing.isFile() && !existing.isSymLink()) {
        bool exchanged = false;
        try {
            exchanged = exchangeAtomically(staging, target);
        } catch (const FileSystemError& e) {
            throw FileSystemError(std::string("cannot move the app into ") + target.toStdString() + ": " + e.what());
        }
        if (exchanged) {
            // The staging name now holds the replaced version; unless kept, it is removed with the name.
            if (auto aside = previous_.moveAside(replacing->appId, replacing->version, staging, existing.fileName()))
                aside->keep();
            else
                forgetStalePrevious(replacing->appId);
            co_return InstallOutcome::success();
        }
        logLine(QStringLiteral("[Install] no previous version of %1 kept: the file system cannot exchange %2")
                    .arg(replacing->appId, target));
    }
    if (std::rename(QFile::encodeName(staging).constData(), QFile::encodeName(target).constData()) != 0)
        throw FileSystemError("cannot move the app into " + target.toStdString());
    leftover.path.clear();
    co_return InstallOutcome::success();
}

}  // namespace ostrel
