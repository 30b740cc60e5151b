#include "network_proxy.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>

namespace ostrel {
namespace {

QByteArray variable(const char* lower, const char* upper) {
    QByteArray value = qgetenv(lower).trimmed();
    return value.isEmpty() ? qgetenv(upper).trimmed() : value;
}

QString withoutBrackets(QString host) {
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) host = host.mid(1, host.size() - 2);
    return host;
}

bool bypassed(const QString& rawHost, const QByteArray& noProxy) {
    const QString host = withoutBrackets(rawHost).toLower();
    if (host.isEmpty()) return false;
    const QHostAddress address(host);
    for (const QByteArray& part : noProxy.split(',')) {
        QString entry = QString::fromUtf8(part).trimmed().toLower();
        if (entry == QLatin1String("*")) return true;
        if (entry.startsWith(QLatin1Char('.'))) entry.remove(0, 1);
        entry = withoutBrackets(entry);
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

QNetworkProxy parsed(const QByteArray& value) {
    QString text = QString::fromUtf8(value);
    if (!text.contains(QLatin1String("://"))) text.prepend(QLatin1String("http://"));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return QNetworkProxy(QNetworkProxy::NoProxy);
    const QString scheme = url.scheme().toLower();
    QNetworkProxy::ProxyType type;
    if (scheme == QLatin1String("http")) type = QNetworkProxy::HttpProxy;
    else if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h")) type = QNetworkProxy::Socks5Proxy;
    else return QNetworkProxy(QNetworkProxy::NoProxy);
    QNetworkProxy proxy(type, url.host(), static_cast<quint16>(url.port(1080)), url.userName(QUrl::FullyDecoded),
                        url.password(QUrl::FullyDecoded));
    return proxy;
}

class EnvironmentProxyFactory : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        return {ProxyEnvironment::fromProcess().proxyFor(query.url())};
    }
};

}  // namespace

ProxyEnvironment ProxyEnvironment::fromProcess() {
    return {variable("http_proxy", "HTTP_PROXY"), variable("https_proxy", "HTTPS_PROXY"),
            variable("all_proxy", "ALL_PROXY"), variable("no_proxy", "NO_PROXY")};
}

QNetworkProxy ProxyEnvironment::proxyFor(const QUrl& url) const {
    const QString scheme = url.scheme().toLower();
    QByteArray value = scheme == QLatin1String("https") ? httpsProxy
                       : scheme == QLatin1String("http") ? httpProxy
                                                          : QByteArray();
    if (value.isEmpty()) value = allProxy;
    if (value.isEmpty() || bypassed(url.host(), noProxy)) return QNetworkProxy(QNetworkProxy::NoProxy);
    return parsed(value);
}

void followTheUsersProxy(QNetworkAccessManager& network) {
    // Owned by the manager from here on.
    network.setProxyFactory(new EnvironmentProxyFactory);
}

}  // namespace ostrel
