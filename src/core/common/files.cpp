#include "files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include "core/common/control_text.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>
#endif

namespace ostrel {

namespace {

[[noreturn]] void throwErrno(const char* what, const QString& path) {
    throw FileSystemError(std::string(what) + " " + path.toStdString() + ": " + std::strerror(errno));
}

#ifdef Q_OS_UNIX
void writeAll(int fd, const QByteArray& bytes, const QString& path) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno("cannot write", path);
        }
        p += n;
        left -= n;
    }
}
#endif

}  // namespace

namespace {

OutsideFile skipped(OutsideFile::Status status, const QString& path, const QString& why) {
    return OutsideFile{status, {}, escapeControls(path) + QStringLiteral(": ") + why};
}

QString notRegularReason() { return QStringLiteral("not a regular file, skipped"); }
QString tooLargeReason(qint64 maxBytes) {
    return QStringLiteral("larger than %1 bytes, skipped").arg(maxBytes);
}

}  // namespace

OutsideFile readOutsideFile(const QString& path, qint64 maxBytes) {
    using Status = OutsideFile::Status;
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    // Looked at before opening: opening a device can have effects of its own.
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return {errno == ENOENT || errno == ENOTDIR ? Status::Missing : Status::Unreadable, {}, {}};
    if (!S_ISREG(st.st_mode)) return skipped(Status::NotRegular, path, notRegularReason());
    if (st.st_size > maxBytes) return skipped(Status::TooLarge, path, tooLargeReason(maxBytes));
    // Replaced in between by a FIFO: the open does not wait for a writer, and fstat tells.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENXIO) return skipped(Status::NotRegular, path, notRegularReason());  // a socket
        return {errno == ENOENT || errno == ENOTDIR ? Status::Missing : Status::Unreadable, {}, {}};
    }
    OutsideFile result;
    if (::fstat(fd, &st) != 0) {
        result.status = Status::Unreadable;
    } else if (!S_ISREG(st.st_mode)) {
        result = skipped(Status::NotRegular, path, notRegularReason());
    } else if (st.st_size > maxBytes) {
        result = skipped(Status::TooLarge, path, tooLargeReason(maxBytes));
    } else {
        // One byte past the bound tells a file that grew since fstat.
        QByteArray bytes(qsizetype(st.st_size) + 1, Qt::Uninitialized);
        qint64 used = 0;
        result.status = Status::Read;
        for (;;) {
            if (used == bytes.size()) {
                if (used > maxBytes) break;
                bytes.resize(qsizetype(std::min<qint64>(maxBytes + 1, used * 2 + 4096)));
            }
            const ssize_t n = ::read(fd, bytes.data() + used, size_t(bytes.size() - used));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result.status = Status::Unreadable;
                break;
            }
            if (n == 0) break;
            used += n;
        }
        if (result.status == Status::Read && used > maxBytes) {
            result = skipped(Status::TooLarge, path, tooLargeReason(maxBytes));
        } else if (result.status == Status::Read) {
            bytes.truncate(qsizetype(used));
            result.bytes = std::move(bytes);
        }
    }
    ::close(fd);
    return result;
#else
    const QFileInfo info(path);
    if (!info.exists()) return {Status::Missing, {}, {}};
    if (!info.isFile()) return skipped(Status::NotRegular, path, notRegularReason());
    if (info.size() > maxBytes) return skipped(Status::TooLarge, path, tooLargeReason(maxBytes));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {Status::Unreadable, {}, {}};
    QByteArray bytes = file.read(maxBytes + 1);
    if (bytes.size() > maxBytes) return skipped(Status::TooLarge, path, tooLargeReason(maxBytes));
    return {Status::Read, std::move(bytes), {}};
#endif
}

void ensureDirectory(const QString& path) {
    if (QFileInfo(path).isDir()) return;
    if (!QDir().mkpath(path)) throw FileSystemError("cannot create folder " + path.toStdString());
}

#ifdef Q_OS_UNIX
namespace {

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// A group of this user's alone, as systems that give each user a group of
// their own make it (named after the user, the user's primary group, nobody
// else listed): its write bit lets nobody else in.
bool groupOfOneself(gid_t gid) {
    const uid_t me = ::geteuid();
    for (size_t size = 16 << 10; size <= (size_t{1} << 20); size *= 2) {
        std::vector<char> userBuffer(size), groupBuffer(size);
        struct passwd user {};
        struct group group {};
        struct passwd* foundUser = nullptr;
        struct group* foundGroup = nullptr;
        const int userError = ::getpwuid_r(me, &user, userBuffer.data(), size, &foundUser);
        const int groupError = ::getgrgid_r(gid, &group, groupBuffer.data(), size, &foundGroup);
        if (userError == ERANGE || groupError == ERANGE) continue;
        if (!foundUser || !foundGroup || user.pw_gid != gid || std::strcmp(group.gr_name, user.pw_name) != 0)
            return false;
        for (char** member = group.gr_mem; *member; ++member)
            if (std::strcmp(*member, user.pw_name) != 0) return false;
        return true;
    }
    return false;
}

bool othersMayWrite(const struct stat& st) {
    return (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && !groupOfOneself(st.st_gid));
}

// The folder's own entry, checked as the last folder or as one on the way to it.
std::optional<QString> folderProblem(const QByteArray& path, bool last, bool ownerOnly) {
    const QString name = escapeControls(QFile::decodeName(path));
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return QStringLiteral("cannot look at %1: %2").arg(name, errnoText());
    if (S_ISLNK(st.st_mode)) return QStringLiteral("%1 is a link").arg(name);
    if (!S_ISDIR(st.st_mode)) return QStringLiteral("%1 is not a folder").arg(name);
    const uid_t me = ::geteuid();
    // Above it the system's folders count as well; the folder itself is this user's.
    if (st.st_uid != me && (last || st.st_uid != 0))
        return QStringLiteral("%1 belongs to user %2").arg(name).arg(st.st_uid);
    const bool othersWrite = othersMayWrite(st);
    if (othersWrite && (last || (st.st_mode & S_ISVTX) == 0))
        return QStringLiteral("others can write to %1").arg(name);
    if (last && ownerOnly && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0 &&
        ((st.st_mode & S_IRWXO) != 0 || !groupOfOneself(st.st_gid)))
        return QStringLiteral("others can open %1").arg(name);
    return std::nullopt;
}

// The path with its links resolved; empty (errno set) when it cannot be.
QByteArray resolved(const QString& path) {
    char* real = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!real) return {};
    QByteArray result(real);
    std::free(real);
    return result;
}

}  // namespace

std::optional<QString> whyNotPrivate(const QString& path, bool ownerOnly) {
    const QByteArray real = resolved(path);
    if (real.isEmpty()) return QStringLiteral("cannot find %1: %2").arg(escapeControls(path), errnoText());
    // Every folder from the root down: whoever may rename one of them may put
    // another folder in this one's place.
    if (auto problem = folderProblem("/", real == "/", ownerOnly); problem || real == "/") return problem;
    for (qsizetype end = 0; end >= 0;) {
        end = real.indexOf('/', end + 1);
        if (auto problem = folderProblem(end < 0 ? real : real.left(end), end < 0, ownerOnly)) return problem;
    }
    return std::nullopt;
}

bool isOwnAndPrivate(int descriptor) {
    struct stat st {};
    return ::fstat(descriptor, &st) == 0 && st.st_uid == ::geteuid() && !othersMayWrite(st);
}

QString ensurePrivateFolder(const QString& path, bool ownerOnly) {
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Missing folders are made from the top, each for its owner alone.
    for (qsizetype end = 0; end >= 0;) {
        end = absolute.indexOf(QLatin1Char('/'), end + 1);
        const QByteArray folder = QFile::encodeName(end < 0 ? absolute : absolute.left(end));
        struct stat st {};
        if (::stat(folder.constData(), &st) == 0 || errno != ENOENT) continue;
        if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
            throwErrno("cannot create folder", QFile::decodeName(folder));
    }
    if (auto problem = whyNotPrivate(absolute, ownerOnly))
        throw FileSystemError(("cannot use " + escapeControls(path) + ": " + *problem).toStdString());
    return QFile::decodeName(resolved(absolute));
}

OpenFile::~OpenFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::shared_ptr<const OpenFile> OpenFile::open(const QString& path) {
    // Without blocking: a FIFO at the name must not hold the caller.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throwErrno("cannot open", path);
    auto file = std::make_shared<const OpenFile>(fd, path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) throwErrno("cannot look at", path);
    if (!S_ISREG(st.st_mode)) throw FileSystemError("not a regular file: " + path.toStdString());
    return file;
}

std::shared_ptr<const OpenFile> OpenFile::reopenForReading(int descriptor, const QString& path) {
    int fd = -1;
#if defined(Q_OS_LINUX)
    fd = ::open(("/proc/self/fd/" + QByteArray::number(descriptor)).constData(), O_RDONLY | O_CLOEXEC);
#endif
    if (fd < 0) fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throwErrno("cannot open", path);
    auto file = std::make_shared<const OpenFile>(fd, path);
    struct stat held {}, reopened {};
    if (::fstat(descriptor, &held) != 0 || ::fstat(fd, &reopened) != 0) throwErrno("cannot look at", path);
    if (held.st_dev != reopened.st_dev || held.st_ino != reopened.st_ino)
        throw FileSystemError("another file is in the place of " + path.toStdString());
    return file;
}

bool OpenFile::isNamedBy(const QString& name) const {
    struct stat held {}, named {};
    return ::fstat(descriptor_, &held) == 0 && ::lstat(QFile::encodeName(name).constData(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

int linkOpenFile(const OpenFile& file, const QString& to) {
#if defined(Q_OS_LINUX)
    // Through the descriptor's entry in /proc (AT_EMPTY_PATH would need a privilege).
    const QByteArray from = "/proc/self/fd/" + QByteArray::number(file.descriptor());
    if (::linkat(AT_FDCWD, from.constData(), AT_FDCWD, QFile::encodeName(to).constData(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    return errno;
#else
    Q_UNUSED(file);
    Q_UNUSED(to);
    return ENOTSUP;
#endif
}
#else
std::optional<QString> whyNotPrivate(const QString& path, bool) {
    if (!QFileInfo(path).isDir()) return QStringLiteral("%1 is not a folder").arg(path);
    return std::nullopt;
}

QString ensurePrivateFolder(const QString& path, bool ownerOnly) {
    ensureDirectory(path);
    if (auto problem = whyNotPrivate(path, ownerOnly))
        throw FileSystemError(("cannot use " + path + ": " + *problem).toStdString());
    return QFileInfo(path).canonicalFilePath();
}
#endif

namespace {

// A temporary name of its own beside path: two programs of the hub (the window,
// the command line) may write the same file at the same moment.
QString temporaryNameFor(const QString& path) {
    return path + QLatin1Char('.') + QString::number(QRandomGenerator::global()->generate64(), 36) +
           QStringLiteral(".tmp");
}

// Temporary files of this target left by a writer that was killed: removed once
// they are old enough that no writer can still be at work on them. Only the
// names a writer makes count (temporaryNameFor, and the plain ".tmp" of older
// writers), letter case included: other programs keep files beside the target.
void removeStaleTemporaries(const QString& path) {
    const QFileInfo target(path);
    const QDir folder = target.dir();
    const QRegularExpression ours(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(target.fileName()) + QStringLiteral("\\.(?:[0-9a-z]{1,13}\\.)?tmp")));
    const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-60);
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        if (!ours.match(entry.fileName()).hasMatch()) continue;
        if (entry.lastModified().toUTC() < limit) QFile::remove(entry.filePath());
    }
}

}  // namespace

#ifdef Q_OS_UNIX
namespace {

// On macOS fsync only hands the data to the drive, whose cache may still lose
// it; F_FULLFSYNC asks the drive to write it out. Not every file system can
// (network shares): fsync then, as elsewhere.
bool syncToDisk(int fd) {
#if defined(Q_OS_MACOS)
    if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
#endif
    return ::fsync(fd) == 0;
}

}  // namespace
#endif

void writeFileAtomically(const QString& path, const QByteArray& bytes, bool ownerOnly) {
    QString tmp;
#ifdef Q_OS_UNIX
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        tmp = temporaryNameFor(path);
        fd = ::open(QFile::encodeName(tmp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    ownerOnly ? 0600 : 0666);
        if (fd < 0 && (errno != EEXIST || attempt > 16)) throwErrno("cannot create", tmp);
    }
    const QByteArray tmpPath = QFile::encodeName(tmp);
    try {
        writeAll(fd, bytes, tmp);
        if (!syncToDisk(fd)) throwErrno("cannot flush", tmp);
        const int closed = ::close(fd);
        fd = -1;
        if (closed != 0) throwErrno("cannot close", tmp);
        if (::rename(tmpPath.constData(), QFile::encodeName(path).constData()) != 0)
            throwErrno("cannot rename onto", path);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(tmpPath.constData());
        throw;
    }
#else
    tmp = temporaryNameFor(path);
    QFile out(tmp);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw FileSystemError("cannot create " + tmp.toStdString());
    if (ownerOnly) out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (out.write(bytes) != bytes.size() || !out.flush()) {
        out.remove();
        throw FileSystemError("cannot write " + tmp.toStdString());
    }
    out.close();
    QFile::remove(path);
    if (!QFile::rename(tmp, path)) {
        QFile::remove(tmp);
        throw FileSystemError("cannot rename onto " + path.toStdString());
    }
#endif
    removeStaleTemporaries(path);
}

std::optional<FileIdentity> fileIdentityOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return std::nullopt;
    // A folder's size says nothing of what it holds: only its identity counts.
    return FileIdentity{static_cast<quint64>(info.st_dev), static_cast<quint64>(info.st_ino),
                        S_ISDIR(info.st_mode) ? 0 : static_cast<qint64>(info.st_size), S_ISDIR(info.st_mode)};
}

bool InstalledFile::isStillAt(const QString& target) const {
    if (target != path) return false;
    const std::optional<FileIdentity> now = fileIdentityOf(target);
    return now && now->sameFileAs(identity);
}

bool InstalledFile::Artefact::removeIfStillThere() const {
    const std::optional<FileIdentity> now = fileIdentityOf(path);
    // Another download of the same name may have taken it over: that one stays.
    if (!now || now->folder || !now->sameFileAs(identity)) return false;
    return QFile::remove(path);
}

}  // namespace ostrel
