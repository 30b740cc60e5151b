#include "network_proxy.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QRegularExpression>

#include "core/common/log.h"
#include "core/common/service_url.h"

namespace ostrel {
namespace {

QByteArray variable(const char* lower, const char* upper) {
    QByteArray value = qgetenv(lower).trimmed();
    return value.isEmpty() ? qgetenv(upper).trimmed() : value;
}

// "example.org." and "example.org" name one host.
QString normalHost(QString host) {
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) host = host.mid(1, host.size() - 2);
    if (host.endsWith(QLatin1Char('.'))) host.chop(1);
    return host.toLower();
}

bool bypassed(const QString& host, const QByteArray& noProxy) {
    if (host.isEmpty()) return false;
    const QHostAddress address(host);
    for (const QByteArray& part : noProxy.split(',')) {
        QString entry = QString::fromUtf8(part).trimmed();
        if (entry == QLatin1String("*")) return true;
        if (entry.startsWith(QLatin1Char('.'))) entry.remove(0, 1);
        entry = normalHost(entry);
        if (entry.isEmpty()) continue;
        if (!address.isNull()) {
            // Addresses match as addresses, ranges included; never as names.
            const auto subnet = QHostAddress::parseSubnet(entry);
            if (subnet.first.isNull()) continue;
            if (entry.contains(QLatin1Char('/')) ? address.isInSubnet(subnet) : address.isEqual(subnet.first))
                return true;
            continue;
        }
        if (host == entry || host.endsWith(QLatin1Char('.') + entry)) return true;
    }
    return false;
}

// The port as written in a URL's authority; empty when there is none.
QString writtenPort(const QString& url) {
    const qsizetype start = url.indexOf(QLatin1String("://")) + 3;
    static const QRegularExpression authorityEnd(QStringLiteral("[/?#]"));
    qsizetype end = url.indexOf(authorityEnd, start);
    if (end < 0) end = url.size();
    QString authority = url.mid(start, end - start);
    authority = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    const qsizetype colon =
        authority.indexOf(QLatin1Char(':'), authority.lastIndexOf(QLatin1Char(']')) + 1);
    return colon < 0 ? QString() : authority.mid(colon + 1);
}

// The proxy a value names, or why it names none. The reason never quotes
// the value: user name and password live in it.
ProxyEnvironment::Route parsed(const QByteArray& value, const char* setting) {
    ProxyEnvironment::Route route;
    const auto refuse = [&](const QString& reason) {
        route.problem = QStringLiteral("%1 cannot be used: %2").arg(QLatin1String(setting), reason);
        return route;
    };
    QString text = QString::fromUtf8(value);
    const qsizetype separator = text.indexOf(QLatin1String("://"));
    const QString scheme = separator < 0 ? QStringLiteral("http") : text.left(separator).toLower();
    if (separator < 0) text.prepend(QLatin1String("http://"));

    QNetworkProxy::ProxyType type;
    if (scheme == QLatin1String("http")) {
        type = QNetworkProxy::HttpProxy;
    } else if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h")) {
        type = QNetworkProxy::Socks5Proxy;
    } else {
        static const QRegularExpression schemeName(QStringLiteral("^[a-z][a-z0-9+.-]{0,15}$"));
        if (!schemeName.match(scheme).hasMatch())
            return refuse(QStringLiteral("not a proxy address"));
        return refuse(
            QStringLiteral("unsupported scheme \"%1\" (http, socks5 and socks5h are)").arg(scheme));
    }
    const QString port = writtenPort(text);
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!port.isEmpty() &&
        (!digits.match(port).hasMatch() || port.toInt() < 1 || port.toInt() > 65535))
        return refuse(QStringLiteral("the port is not a number from 1 to 65535"));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return refuse(QStringLiteral("not a proxy address"));
    if (url.host().isEmpty()) return refuse(QStringLiteral("no host"));
    route.proxy = QNetworkProxy(type, url.host(), static_cast<quint16>(url.port(1080)),
                                url.userName(QUrl::FullyDecoded), url.password(QUrl::FullyDecoded));
    return route;
}

class EnvironmentProxyFactory : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        const ProxyEnvironment::Route route = ProxyEnvironment::fromProcess().routeFor(query.url());
        if (route.problem.isEmpty()) return {route.proxy};
        logLine(QStringLiteral("[Config] %1; requests that need it fail rather than go direct")
                    .arg(route.problem));
        // A proxy able to carry nothing: Qt ends the request with
        // ProxyNotFoundError before it connects anywhere.
        QNetworkProxy refusal(QNetworkProxy::HttpProxy);
        refusal.setCapabilities({});
        return {refusal};
    }
};

}  // namespace

ProxyEnvironment ProxyEnvironment::fromProcess() {
    return {variable("http_proxy", "HTTP_PROXY"), variable("https_proxy", "HTTPS_PROXY"),
            variable("all_proxy", "ALL_PROXY"), variable("no_proxy", "NO_PROXY")};
}

ProxyEnvironment::Route ProxyEnvironment::routeFor(const QUrl& url) const {
    const QString host = normalHost(url.host());
    if (isLoopbackHost(host)) return {};
    const QString scheme = url.scheme().toLower();
    const char* setting = scheme == QLatin1String("https") ? "https_proxy" : "http_proxy";
    QByteArray value = scheme == QLatin1String("https") ? httpsProxy
                       : scheme == QLatin1String("http") ? httpProxy
                                                          : QByteArray();
    if (value.isEmpty()) {
        value = allProxy;
        setting = "all_proxy";
    }
    if (value.isEmpty() || bypassed(host, noProxy)) return {};
    return parsed(value, setting);
}

void followTheUsersProxy(QNetworkAccessManager& network) {
    // Owned by the manager from here on.
    network.setProxyFactory(new EnvironmentProxyFactory);
}

}  // namespace ostrel
