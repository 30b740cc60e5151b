#include "previous_generation.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include "core/common/files.h"
#include "core/common/json.h"
#include "core/common/log.h"

namespace ostrel {

namespace {

constexpr const char* kRecordName = "generation.json";
// Bytes of a name a file system takes, less room for the private names around it.
constexpr qsizetype kMaxIdBytes = 200;

QByteArray native(const QString& path) { return QFile::encodeName(path); }

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

[[noreturn]] void fail(const QString& what, int error) {
    throw FileSystemError((what + QStringLiteral(": ") + errnoText(error)).toStdString());
}

QString freshName(const QString& folder, const QString& stem, const char* suffix) {
    return folder + QStringLiteral("/.") + stem + QLatin1Char('.') +
           QString::number(QRandomGenerator::global()->generate(), 36) + QLatin1String(suffix);
}

bool renamed(const QString& from, const QString& to) {
    return std::rename(native(from).constData(), native(to).constData()) == 0;
}

// Deletes a file, or a folder with everything in it, links as links.
void removeEntry(const QString& path) {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(native(path).toStdString()), ignored);
}

// The entry itself, not what a link points at.
std::optional<struct stat> statOf(const QString& path) {
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0) return std::nullopt;
    return info;
}

// A version as the record may hold it: the characters of a version number
// (digits, Latin letters, ".", "-", "+", "_", "~"), beginning with a letter or
// digit. Nothing that could turn the text around on a button (U+202E), break
// its line (U+2028) or name a path.
bool plausibleVersion(const QString& version) {
    if (version.isEmpty() || version.size() > 64) return false;
    const auto plain = [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    };
    if (!plain(version.front())) return false;
    return std::all_of(version.begin(), version.end(),
                       [&](QChar c) { return plain(c) || QStringView(u".-+_~").contains(c); });
}

// A descriptor closed when it goes.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// The record's bytes, read through the app's folder without following a link,
// when it is a small regular file of this user's.
std::optional<QByteArray> readRecord(int folder) {
    const Descriptor record(::openat(folder, kRecordName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (record.fd < 0 || ::fstat(record.fd, &info) != 0 || !S_ISREG(info.st_mode) || !isOwnAndPrivate(record.fd) ||
        info.st_size > 4096)
        return std::nullopt;
    QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
    qsizetype used = 0;
    while (used < bytes.size()) {
        const ssize_t n = ::read(record.fd, bytes.data() + used, size_t(bytes.size() - used));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        used += n;
    }
    return bytes;
}

}  // namespace

PreviousGenerations::PreviousGenerations(QString root) : root_(std::move(root)) {}

QString PreviousGenerations::root() const {
    if (!root_.isEmpty()) return root_;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/OstrelCentre/previous");
}

bool PreviousGenerations::isSafeId(const QString& appId) {
    if (appId.isEmpty() || appId == QLatin1String(".") || appId == QLatin1String("..") ||
        appId.startsWith(QLatin1Char('.')) || appId.toUtf8().size() > kMaxIdBytes)
        return false;
    for (const QChar c : appId) {
        const ushort u = c.unicode();
        if (u == '/' || u == '\\' || u < 0x20 || u == 0x7f) return false;
    }
    return true;
}

std::optional<PreviousGeneration> PreviousGenerations::find(const QString& appId, const QString& target,
                                                            bool bundle) const {
    if (!isSafeId(appId)) return std::nullopt;
    const QString base = root();
    if (!statOf(base)) return std::nullopt;
    const QString refused = QStringLiteral("[Install] no previous version of %1 offered: %2");
    // Only a place nobody else can change holds what the hub kept.
    if (auto problem = whyNotPrivate(base)) {
        logLine(refused.arg(appId, *problem));
        return std::nullopt;
    }
    const Descriptor kept(::open(native(base).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (kept.fd < 0) return std::nullopt;
    // The app's own folder, never what a link there points at.
    const Descriptor folder(
        ::openat(kept.fd, native(appId).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (folder.fd < 0) {
        if (errno != ENOENT) logLine(refused.arg(appId, QStringLiteral("its place is a link or not a folder")));
        return std::nullopt;
    }
    if (!isOwnAndPrivate(folder.fd)) {
        logLine(refused.arg(appId, QStringLiteral("its folder is someone else's to change")));
        return std::nullopt;
    }
    const std::optional<QByteArray> record = readRecord(folder.fd);
    if (!record) return std::nullopt;
    QString version;
    try {
        const json::Json document =
            json::parse(std::string_view(record->constData(), static_cast<size_t>(record->size())));
        version = json::requiredString(json::requireObject(document, kRecordName), "version");
    } catch (const json::JsonError&) {
        return std::nullopt;
    }
    if (!plausibleVersion(version)) {
        logLine(refused.arg(appId, QStringLiteral("its record names no version")));
        return std::nullopt;
    }
    const QString name = QFileInfo(target).fileName();
    if (::fstatat(folder.fd, native(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !(bundle ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode)) || info.st_uid != ::geteuid())
        return std::nullopt;
    return PreviousGeneration{version, base + QLatin1Char('/') + appId + QLatin1Char('/') + name};
}

std::unique_ptr<PreviousGenerations::Aside> PreviousGenerations::moveAside(const QString& appId,
                                                                           const QString& version,
                                                                           const QString& from,
                                                                           const QString& name) const {
    const QString tag = QStringLiteral("[Install] no previous version of %1 kept: %2");
    if (!isSafeId(appId)) {
        logLine(tag.arg(appId, QStringLiteral("its id cannot name a folder")));
        return nullptr;
    }
    if (!plausibleVersion(version)) {
        logLine(tag.arg(appId, QStringLiteral("its version cannot be told")));
        return nullptr;
    }
    const QString base = root();
    QString incoming;
    try {
        ensurePrivateFolder(base);
        incoming = freshName(base, appId, ".incoming");
        if (::mkdir(native(incoming).constData(), 0700) != 0) fail(QStringLiteral("cannot create ") + incoming, errno);
        json::Json record = json::Json::object();
        record["version"] = version.toStdString();
        writeFileAtomically(incoming + QLatin1Char('/') + QLatin1String(kRecordName),
                            QByteArray::fromStdString(json::dump(record)), true);
    } catch (const std::exception& e) {
        if (!incoming.isEmpty()) removeEntry(incoming);
        logLine(tag.arg(appId, QString::fromUtf8(e.what())));
        return nullptr;
    }
    if (!renamed(from, incoming + QLatin1Char('/') + name)) {
        const int error = errno;
        removeEntry(incoming);
        logLine(tag.arg(appId, QStringLiteral("rename %1: %2").arg(from, errnoText(error))));
        return nullptr;
    }
    return std::make_unique<Aside>(incoming, name, from, base + QLatin1Char('/') + appId);
}

PreviousGenerations::Aside::Aside(QString incoming, QString name, QString from, QString kept)
    : incoming_(std::move(incoming)), name_(std::move(name)), from_(std::move(from)), kept_(std::move(kept)) {}

PreviousGenerations::Aside::~Aside() {
    if (settled_) return;
    if (!statOf(from_)) putBack();
    if (!settled_) removeEntry(incoming_);
}

bool PreviousGenerations::Aside::putBack() {
    if (settled_ || !renamed(incoming_ + QLatin1Char('/') + name_, from_)) return false;
    settled_ = true;
    removeEntry(incoming_);
    return true;
}

bool PreviousGenerations::Aside::keep() {
    if (settled_) return false;
    settled_ = true;
    // The older generation goes out under a private name first, so a reader
    // never finds a folder half deleted.
    QString older;
    if (statOf(kept_)) {
        older = freshName(QFileInfo(kept_).absolutePath(), QFileInfo(kept_).fileName(), ".old");
        if (!renamed(kept_, older)) {
            const int error = errno;
            logLine(QStringLiteral("[Install] no previous version kept in %1: %2").arg(kept_, errnoText(error)));
            removeEntry(incoming_);
            return false;
        }
    }
    if (!renamed(incoming_, kept_)) {
        const int error = errno;
        logLine(QStringLiteral("[Install] no previous version kept in %1: %2").arg(kept_, errnoText(error)));
        removeEntry(incoming_);
        if (!older.isEmpty()) renamed(older, kept_);
        return false;
    }
    if (!older.isEmpty()) removeEntry(older);
    return true;
}

void PreviousGenerations::swap(const QString& appId, const PreviousGeneration& kept, const QString& target,
                               const QString& currentVersion) const {
    if (!isSafeId(appId)) throw FileSystemError("not a folder name: " + appId.toStdString());
    // A record nobody would read back would lose the version it names.
    if (!plausibleVersion(currentVersion)) throw FileSystemError("the installed version's number cannot be kept");
    swapPaths(kept.path, target);
    json::Json record = json::Json::object();
    record["version"] = currentVersion.toStdString();
    try {
        writeFileAtomically(root() + QLatin1Char('/') + appId + QLatin1Char('/') + QLatin1String(kRecordName),
                            QByteArray::fromStdString(json::dump(record)), true);
    } catch (...) {
        // A kept version its record does not name would be offered under the wrong number.
        swapPaths(kept.path, target);
        throw;
    }
}

void PreviousGenerations::remove(const QString& appId) const {
    if (!isSafeId(appId)) return;
    // The hub keeps nothing in a place it does not hold: nothing there is its to delete.
    if (!statOf(root()) || whyNotPrivate(root())) return;
    const QString folder = root() + QLatin1Char('/') + appId;
    const auto info = statOf(folder);
    if (!info) return;
    if (S_ISDIR(info->st_mode) && info->st_uid != ::geteuid()) {
        logLine(QStringLiteral("[Install] %1 is left alone: it is user %2's").arg(folder).arg(info->st_uid));
        return;
    }
    const QString going = freshName(root(), appId, ".removing");
    if (!renamed(folder, going)) fail(QStringLiteral("cannot remove ") + folder, errno);
    removeEntry(going);
}

bool exchangeAtomically(const QString& a, const QString& b) {
#if defined(Q_OS_LINUX) && defined(RENAME_EXCHANGE)
    if (::renameat2(AT_FDCWD, native(a).constData(), AT_FDCWD, native(b).constData(), RENAME_EXCHANGE) == 0)
        return true;
    const int error = errno;
    // Kernels and file systems without the exchange (overlays, network ones).
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) return false;
    fail(QStringLiteral("cannot exchange %1 and %2").arg(a, b), error);
#else
    Q_UNUSED(a);
    Q_UNUSED(b);
    return false;
#endif
}

void swapByRenames(const QString& a, const QString& b) {
    const QFileInfo place(b);
    const QString parked = freshName(place.absolutePath(), place.fileName(), ".swapping");
    if (!renamed(a, parked)) fail(QStringLiteral("cannot move %1 beside %2").arg(a, b), errno);
    if (!renamed(b, a)) {
        const int error = errno;
        renamed(parked, a);
        fail(QStringLiteral("cannot move %1 to %2").arg(b, a), error);
    }
    if (!renamed(parked, b)) {
        const int error = errno;
        renamed(a, b);
        renamed(parked, a);
        fail(QStringLiteral("cannot move %1 to %2").arg(a, b), error);
    }
}

void swapPaths(const QString& a, const QString& b) {
    if (!exchangeAtomically(a, b)) swapByRenames(a, b);
}

}  // namespace ostrel
