#include "mac_bundle.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <QFile>
#include <QStringList>

#include "core/common/files.h"
#include "core/common/process.h"

namespace ostrel::mac {

std::optional<InstallOutcome> removalRefused(int error, const QString& bundle, const QString& reason) {
    const QString detail = QStringLiteral("remove %1: %2").arg(bundle, reason);
    if (error == EPERM)
        return InstallOutcome::failure(
            QStringLiteral("macOS не дозволив Ostrel замінити %1. Дозволь Ostrel керувати застосунками "
                           "(Системні параметри → Приватність і безпека → Керування програмами) "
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

}  // namespace ostrel::mac

namespace ostrel {

MacBundleTrust MacBundleTrust::forThisBuild() {
    MacBundleTrust trust;
#if defined(Q_OS_MACOS)
    trust.verifySignature = true;
    trust.teamId = QStringLiteral(OSTREL_MACOS_TEAM_ID);
#endif
    return trust;
}

}  // namespace ostrel

namespace ostrel::mac {

namespace {

// codesign -d writes its description to standard error, a "key=value" a line.
QString teamOf(const QString& description) {
    for (const QString& line : description.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("TeamIdentifier=")))
            return line.mid(int(sizeof "TeamIdentifier=") - 1).trimmed();
    }
    return {};
}

InstallOutcome untrusted(const QString& bundle, const QString& why, const QString& detail) {
    return InstallOutcome::failure(
        QStringLiteral("Застосунок не встановлено: %1 (%2).").arg(why, bundle), detail);
}

}  // namespace

QCoro::Task<std::optional<InstallOutcome>> checkTrust(QString bundle, MacBundleTrust trust) {
    if (!trust.verifySignature) co_return std::nullopt;
    const QStringList verify{QStringLiteral("--verify"), QStringLiteral("--deep"), QStringLiteral("--strict"), bundle};
    const ProcessResult verified = co_await runProcess(tool("codesign"), verify);
    if (verified.exitCode != 0)
        co_return untrusted(bundle, QStringLiteral("його підпис не пройшов перевірку"),
                            QStringLiteral("codesign --verify: exit code %1\n%2")
                                .arg(verified.exitCode)
                                .arg(verified.standardError.trimmed()));
    if (trust.teamId.isEmpty()) co_return std::nullopt;
    const QStringList describe{QStringLiteral("--display"), QStringLiteral("--verbose=2"), bundle};
    const ProcessResult described = co_await runProcess(tool("codesign"), describe);
    const QString team = described.exitCode == 0 ? teamOf(described.standardError) : QString();
    if (team != trust.teamId)
        co_return untrusted(bundle, QStringLiteral("його підписала не студія"),
                            QStringLiteral("codesign --display: team \"%1\", expected \"%2\"").arg(team, trust.teamId));
    co_return std::nullopt;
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
