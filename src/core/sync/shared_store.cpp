#include "shared_store.h"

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

const Provider<std::shared_ptr<SharedStore>> sharedStoreProvider(
    "sharedStoreProvider", [](Ref&) -> std::shared_ptr<SharedStore> {
        throw UnimplementedError("Override sharedStoreProvider from main()");
    });

namespace {

QString joinSkippingEmpty(const QStringList& parts) {
    QStringList kept;
    for (const QString& p : parts) {
        if (!p.isEmpty()) kept.append(p);
    }
    QString joined = kept.join(QLatin1Char('/'));
    // Keep an absolute home absolute even though its own separator was a part boundary.
    if (!parts.isEmpty() && parts.first().startsWith(QLatin1Char('/')) && !joined.startsWith('/'))
        joined.prepend(QLatin1Char('/'));
    return QDir::cleanPath(joined);
}

void ensureDir(const QString& path) {
    if (QFileInfo(path).isDir()) return;
    if (!QDir().mkpath(path)) {
        throw FileSystemError("cannot create folder " + path.toStdString());
    }
}

[[noreturn]] void throwErrno(const char* what, const QString& path) {
    throw FileSystemError(std::string(what) + " " + path.toStdString() + ": " +
                          std::strerror(errno));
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

QString SharedStore::resolveRoot() {
    QString home = qEnvironmentVariable("HOME");
    if (!qEnvironmentVariableIsSet("HOME"))
        home = qEnvironmentVariable("USERPROFILE");
    const QString path =
        joinSkippingEmpty({home, QStringLiteral("Library"), QStringLiteral("Application Support"),
                           QStringLiteral("studio.ostrel"), QStringLiteral("shared")});
    return QFileInfo(path).isAbsolute() ? path : QDir::current().absoluteFilePath(path);
}

QCoro::Task<std::shared_ptr<SharedStore>> SharedStore::open() {
    const QString root = resolveRoot();
    ensureDir(root);
    co_return std::make_shared<SharedStore>(root);
}

QString SharedStore::subdir(const QString& name) const {
    const QString path = root_ + QLatin1Char('/') + name;
    ensureDir(path);
    return path;
}

QCoro::Task<> SharedStore::atomicWrite(QString file, QByteArray text, bool ownerOnly) const {
    const QString tmp = file + QStringLiteral(".tmp");
#ifdef Q_OS_UNIX
    const QByteArray tmpPath = QFile::encodeName(tmp);
    const mode_t mode = ownerOnly ? 0600 : 0666;
    int fd = ::open(tmpPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) throwErrno("cannot create", tmp);
    try {
        // A leftover temporary file keeps its old mode: narrow it before writing.
        if (ownerOnly && ::fchmod(fd, 0600) != 0) throwErrno("cannot restrict", tmp);
        writeAll(fd, text, tmp);
        if (::fsync(fd) != 0) throwErrno("cannot flush", tmp);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) throwErrno("cannot close", tmp);
    if (::rename(tmpPath.constData(), QFile::encodeName(file).constData()) != 0)
        throwErrno("cannot rename onto", file);
#else
    QFile out(tmp);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileSystemError("cannot create " + tmp.toStdString());
    if (ownerOnly) out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (out.write(text) != text.size() || !out.flush())
        throw FileSystemError("cannot write " + tmp.toStdString());
    out.close();
    QFile::remove(file);
    if (!QFile::rename(tmp, file)) throw FileSystemError("cannot rename onto " + file.toStdString());
#endif
    co_return;
}

}  // namespace ostrel
