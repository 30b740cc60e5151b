#include "mac_bundle.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <QFile>

#include "core/common/files.h"

namespace ostrel::mac {

std::optional<InstallOutcome> removalRefused(int error, const QString& bundle, const QString& reason) {
    const QString detail = QStringLiteral("remove %1: %2").arg(bundle, reason);
    if (error == EPERM)
        return InstallOutcome::failure(
            QStringLiteral("macOS не дозволив Ostrel замінити %1. Дозволь Ostrel керувати застосунками "
                           "(Системні параметри → Конфіденційність і безпека → Керування застосунками) "
                           "або видали стару версію сам і спробуй ще раз.")
                .arg(bundle),
            detail);
    if (error == EACCES)
        return InstallOutcome::failure(
            QStringLiteral("Немає прав замінити %1: цю папку може змінювати лише адміністратор. "
                           "Видали стару версію сам або встанови застосунок з облікового запису адміністратора.")
                .arg(bundle),
            detail);
    return std::nullopt;
}

std::optional<InstallOutcome> removePreviousBundle(const QString& bundle) {
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(bundle).toStdString()), error);
    if (!error) return std::nullopt;
    const QString reason = QString::fromLocal8Bit(std::strerror(error.value()));
    if (auto refused = removalRefused(error.value(), bundle, reason)) return refused;
    throw FileSystemError("cannot remove the previous " + bundle.toStdString() + ": " + error.message());
}

QString tool(const char* name) {
#if defined(Q_OS_MACOS)
    // cp lives in /bin; the others in /usr/bin.
    if (std::strcmp(name, "cp") == 0) return QStringLiteral("/bin/cp");
    return QStringLiteral("/usr/bin/") + QLatin1String(name);
#else
    return QLatin1String(name);
#endif
}

}  // namespace ostrel::mac
