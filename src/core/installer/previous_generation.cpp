#include "previous_generation.h"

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

#include "core/common/control_text.h"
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

// A version as the record may hold it: what a person can read on a button.
bool plausibleVersion(const QString& version) {
    return !version.isEmpty() && version.size() <= 64 && stripControls(version) == version &&
           version.trimmed() == version;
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
    const QString folder = root() + QLatin1Char('/') + appId;
    const OutsideFile record = readOutsideFile(folder + QLatin1Char('/') + QLatin1String(kRecordName), 4096);
    if (!record.ok()) return std::nullopt;
    QString version;
    try {
        const json::Json document =
            json::parse(std::string_view(record.bytes.constData(), static_cast<size_t>(record.bytes.size())));
        version = json::requiredString(json::requireObject(document, kRecordName), "version");
    } catch (const json::JsonError&) {
        return std::nullopt;
    }
    if (!plausibleVersion(version)) return std::nullopt;
    const QString path = folder + QLatin1Char('/') + QFileInfo(target).fileName();
    const auto info = statOf(path);
    if (!info || !(bundle ? S_ISDIR(info->st_mode) : S_ISREG(info->st_mode))) return std::nullopt;
    return PreviousGeneration{version, path};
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
    const QString base = root();
    QString incoming;
    try {
        ensureDirectory(base);
        incoming = freshName(base, appId, ".incoming");
        if (!QDir().mkdir(incoming)) throw FileSystemError(("cannot create " + incoming).toStdString());
        json::Json record = json::Json::object();
        record["version"] = version.toStdString();
        writeFileAtomically(incoming + QLatin1Char('/') + QLatin1String(kRecordName),
                            QByteArray::fromStdString(json::dump(record)));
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
    swapPaths(kept.path, target);
    json::Json record = json::Json::object();
    record["version"] = currentVersion.toStdString();
    try {
        writeFileAtomically(root() + QLatin1Char('/') + appId + QLatin1Char('/') + QLatin1String(kRecordName),
                            QByteArray::fromStdString(json::dump(record)));
    } catch (...) {
        // A kept version its record does not name would be offered under the wrong number.
        swapPaths(kept.path, target);
        throw;
    }
}

void PreviousGenerations::remove(const QString& appId) const {
    if (!isSafeId(appId)) return;
    const QString folder = root() + QLatin1Char('/') + appId;
    if (!statOf(folder)) return;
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
