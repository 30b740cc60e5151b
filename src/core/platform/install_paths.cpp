#include "install_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ostrel {

QString expandHome(const QString& path) {
    if (!path.startsWith(QLatin1Char('~'))) return path;
    QString home;
    if (qEnvironmentVariableIsSet("HOME")) home = qEnvironmentVariable("HOME");
    else if (qEnvironmentVariableIsSet("USERPROFILE")) home = qEnvironmentVariable("USERPROFILE");
    return home + path.mid(1);
}

QString bundlePathOf(const QString& path, OsFamily os) {
    if (os != OsFamily::macos) return path;
    qsizetype from = 0;
    while (from <= path.size()) {
        qsizetype end = path.indexOf(QLatin1Char('/'), from);
        if (end < 0) end = path.size();
        if (path.mid(from, end - from).endsWith(QLatin1String(".app"))) return path.left(end);
        from = end + 1;
    }
    return path;
}

namespace {

bool isBelow(const QString& path, const QString& folder) {
    const QString root = QDir::cleanPath(folder);
    return !root.isEmpty() && path.startsWith(root == QLatin1String("/") ? root : root + QLatin1Char('/')) &&
           path.size() > root.size() + 1;
}

}  // namespace

std::optional<QString> refusalOfAppPath(const QString& path, OsFamily os) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) return QStringLiteral("шлях не абсолютний");
    const QStringList components = path.split(QLatin1Char('/'));
    if (components.contains(QLatin1String(".")) || components.contains(QLatin1String("..")))
        return QStringLiteral("у шляху є «.» або «..»");
    const QString clean = QDir::cleanPath(path);
    const QString home = QDir::cleanPath(expandHome(QStringLiteral("~")));
    if (os == OsFamily::macos) {
        const QString bundle = bundlePathOf(clean, os);
        if (!bundle.endsWith(QLatin1String(".app"))) return QStringLiteral("це не застосунок (.app)");
        if (!isBelow(bundle, QStringLiteral("/Applications")) && !isBelow(bundle, home + QStringLiteral("/Applications")))
            return QStringLiteral("це поза /Applications і ~/Applications");
        return std::nullopt;
    }
    if (!QFileInfo(clean).fileName().endsWith(QLatin1String(".AppImage"), Qt::CaseInsensitive))
        return QStringLiteral("це не файл .AppImage");
    if (!QDir::isAbsolutePath(home) || QDir(home).isRoot() || !isBelow(clean, home))
        return QStringLiteral("це поза домашньою папкою");
    return std::nullopt;
}

std::optional<QString> refusalOfInstallTarget(const QString& target, OsFamily os, bool recorded) {
    if (auto reason = refusalOfAppPath(target, os)) return reason;
    const QFileInfo existing(target);
    if (os == OsFamily::macos) {
        if (bundlePathOf(target, os) != target) return QStringLiteral("це не застосунок (.app)");
        if (existing.exists() && !existing.isDir()) return QStringLiteral("на цьому місці файл, а не застосунок");
        return std::nullopt;
    }
    if (existing.isDir() && !existing.isSymLink()) return QStringLiteral("на цьому місці папка");
    // A link is replaced as a link; what it points at is never written.
    if (existing.exists() && !existing.isSymLink() && !recorded && !isAppImageFile(target))
        return QStringLiteral("на цьому місці вже є файл, який встановив не Ostrel");
    return std::nullopt;
}

bool isAppImageFile(const QString& path) {
    // Never blocks on a FIFO and reads nothing but a regular file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    unsigned char head[11] = {};
    const bool read = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::pread(fd, head, sizeof head, 0) == sizeof head;
    ::close(fd);
    return read && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F' && head[8] == 'A' &&
           head[9] == 'I' && (head[10] == 1 || head[10] == 2);
}

}  // namespace ostrel
