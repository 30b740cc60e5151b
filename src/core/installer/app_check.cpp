/*
 * Compares an installed app's file with the digest its record holds and words the result for a
 * person. checkInstalledApp settles the cases that need no reading first: without a record, or
 * without a digest of a single file, it returns early. Otherwise digestOf hashes the file on a
 * worker, and the digest alone decides between healthy, damaged and missing.
 */
#include "app_check.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "core/common/files.h"
#include "core/common/sha256.h"
#include "core/common/worker.h"
#include "core/storage/installed_apps_store.h"

namespace ostrel {

namespace {

// The SHA-256 of the regular file at path, read through one descriptor; empty
// when it cannot be read.
QString digestOf(const QString& path, const CheckProgress& onProgress) {
    // O_NOFOLLOW makes a symlink in the file's place fail to open, and O_NONBLOCK keeps a FIFO
    // there from blocking the worker before the S_ISREG test below turns it down.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat info {};
    QString digest;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        Sha256 hash;
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        const int64_t total = info.st_size;
        int64_t hashed = 0, told = 0;
        if (onProgress) onProgress(0, total);
        for (;;) {
            const ssize_t got = ::read(fd, buffer.data(), static_cast<size_t>(buffer.size()));
            if (got < 0 && errno == EINTR) continue;
            // The digest stays empty, so a file that fails halfway counts as unreadable and never
            // as damaged.
            if (got < 0) break;
            if (got == 0) {
                digest = hash.finalHex();
                break;
            }
            hash.update(QByteArrayView(buffer.constData(), got));
            hashed += got;
            // About a hundred reports for a large file, none per MiB of a small one.
            if (onProgress && (hashed - told >= std::max<int64_t>(total / 100, 8 << 20) || hashed >= total)) {
                // For 1 GiB the step is about 10.24 MiB, so full 1 MiB reads report every 11 MiB;
                // reaching total reports too, so the last step isn't lost.
                onProgress(hashed, total);
                told = hashed;
            }
        }
    }
    ::close(fd);
    return digest;
}

}  // namespace

QString AppCheck::sentence(const QString& appName) const {
    const QString who = appName + QStringLiteral(" v") + version;
    switch (outcome) {
        case Outcome::healthy: return who + QStringLiteral(": файл цілий.");
        case Outcome::damaged:
            return who + QStringLiteral(": файл пошкоджено — він не збігається з тим, що Ostrel перевірив під час "
                                        "встановлення.");
        case Outcome::missing: return who + QStringLiteral(": файла застосунку немає на місці.");
        case Outcome::unknown:
            return who + QStringLiteral(": Ostrel не зберіг контрольної суми цієї версії, тож перевірити її не може.");
        // No version is recorded here, so the sentence below goes without one.
        case Outcome::notInstalled: break;
    }
    return appName + QStringLiteral(" не встановлено.");
}

QString AppCheck::repairedSentence(const QString& appName, const QString& version) {
    // Both values go in one arg() call, so a "%2" inside appName is left as it is.
    return QStringLiteral("%1 v%2 відновлено.").arg(appName, version);
}

QString AppCheck::nothingToRepairFrom(const QString& appName) {
    return QStringLiteral("%1 немає в каталозі для цієї системи: відновити нема з чого.").arg(appName);
}

// The parameters are taken by value: the coroutine's own copies outlive its suspension.
QCoro::Task<AppCheck> checkInstalledApp(std::shared_ptr<InstalledAppsStore> store, QString appId,
                                        CheckProgress onProgress) {
    AppCheck check;
    const InstalledApps records = store->readAll();
    const InstalledRecord* record = records.find(appId);
    if (!record) co_return check;
    check.version = record->version;
    const std::optional<InstalledFile> file = store->installedFile(appId);
    if (!file || file->sha256.isEmpty() || file->identity.folder) {
        // Not repairable(): with nothing to compare against, damage can't be told.
        check.outcome = AppCheck::Outcome::unknown;
        co_return check;
    }
    check.path = file->path;
    // Off the window's thread: an app may be a GiB.
    auto work = [path = file->path, onProgress = std::move(onProgress)] { return digestOf(path, onProgress); };
    const QString digest = co_await onWorker(std::move(work));
    // Empty also stands for a link, a folder or a read error, not just an absent file.
    if (digest.isEmpty()) check.outcome = AppCheck::Outcome::missing;
    else if (digest.compare(file->sha256, Qt::CaseInsensitive) == 0) check.outcome = AppCheck::Outcome::healthy;
    else check.outcome = AppCheck::Outcome::damaged;
    co_return check;
}

}  // namespace ostrel
