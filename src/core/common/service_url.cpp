#include "service_url.h"

#include <QHostAddress>

#include "core/common/log.h"

#ifndef OSTREL_ACCOUNT_URL_DEFAULT
#define OSTREL_ACCOUNT_URL_DEFAULT "https://id.ostrel.studio/api/v1/auth"
#endif
#ifndef OSTREL_CATALOG_URL_DEFAULT
#define OSTREL_CATALOG_URL_DEFAULT "https://catalog.ostrel.studio/v1.json"
#endif

namespace ostrel {

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QUrl serviceUrl(const char* environmentVariable, const QString& builtIn) {
    const QString override = qEnvironmentVariable(environmentVariable);
    if (override.isEmpty()) return QUrl(builtIn);
    const QUrl url(override, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool accepted = url.isValid() && !url.host().isEmpty() &&
                          (scheme == QLatin1String("https") ||
                           (scheme == QLatin1String("http") && isLoopbackHost(url.host())));
    if (!accepted) {
        logLine(QStringLiteral("[Config] %1 ignored: only https, or http to a loopback host, is "
                               "accepted; using %2")
                    .arg(QLatin1String(environmentVariable), builtIn));
        return QUrl(builtIn);
    }
    return url;
}

QUrl accountServiceUrl() {
    return serviceUrl("OSTREL_ACCOUNT_URL", QStringLiteral(OSTREL_ACCOUNT_URL_DEFAULT));
}

QUrl catalogUrl() { return serviceUrl("OSTREL_CATALOG_URL", QStringLiteral(OSTREL_CATALOG_URL_DEFAULT)); }

}  // namespace ostrel
