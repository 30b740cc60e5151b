#include "install_paths.h"

#include <QDir>
#include <QFileInfo>

namespace ostrel {

QString expandHome(const QString& path) {
    if (!path.startsWith(QLatin1Char('~'))) return path;
    QString home;
    if (qEnvironmentVariableIsSet("HOME")) home = qEnvironmentVariable("HOME");
    else if (qEnvironmentVariableIsSet("USERPROFILE")) home = qEnvironmentVariable("USERPROFILE");
    return home + path.mid(1);
}

QString bundlePathOf(const QString& path) {
    const qsizetype at = path.indexOf(QStringLiteral(".app"));
    return at < 0 ? path : path.left(at + 4);
}

std::optional<QString> refusalToReplace(const QString& path) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) return QStringLiteral("шлях не абсолютний");
    const QString clean = QDir::cleanPath(path);
    if (QDir(clean).isRoot()) return QStringLiteral("це корінь файлової системи");
    const QString home = QDir::cleanPath(QDir::homePath());
    if (clean == home || home.startsWith(clean + QLatin1Char('/')))
        return QStringLiteral("це домашня папка або папка над нею");
    const QFileInfo info(clean);
    if (info.isDir() && !info.isSymLink() && !clean.endsWith(QStringLiteral(".app")))
        return QStringLiteral("це папка, а не застосунок (.app)");
    return std::nullopt;
}

}  // namespace ostrel
