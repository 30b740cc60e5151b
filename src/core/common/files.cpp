#include "files.h"

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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

void ensureDirectory(const QString& path) {
    if (QFileInfo(path).isDir()) return;
    if (!QDir().mkpath(path)) throw FileSystemError("cannot create folder " + path.toStdString());
}

void writeFileAtomically(const QString& path, const QByteArray& bytes, bool ownerOnly) {
    const QString tmp = path + QStringLiteral(".tmp");
#ifdef Q_OS_UNIX
    const QByteArray tmpPath = QFile::encodeName(tmp);
    const int fd = ::open(tmpPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                          ownerOnly ? 0600 : 0666);
    if (fd < 0) throwErrno("cannot create", tmp);
    try {
        // A leftover temporary file keeps its old mode: narrow it before writing.
        if (ownerOnly && ::fchmod(fd, 0600) != 0) throwErrno("cannot restrict", tmp);
        writeAll(fd, bytes, tmp);
        if (::fsync(fd) != 0) throwErrno("cannot flush", tmp);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) throwErrno("cannot close", tmp);
    if (::rename(tmpPath.constData(), QFile::encodeName(path).constData()) != 0)
        throwErrno("cannot rename onto", path);
#else
    QFile out(tmp);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileSystemError("cannot create " + tmp.toStdString());
    if (ownerOnly) out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (out.write(bytes) != bytes.size() || !out.flush())
        throw FileSystemError("cannot write " + tmp.toStdString());
    out.close();
    QFile::remove(path);
    if (!QFile::rename(tmp, path)) throw FileSystemError("cannot rename onto " + path.toStdString());
#endif
}

}  // namespace ostrel
