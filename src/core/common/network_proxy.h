#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

namespace ostrel {

// The proxy settings of the user's environment, read the way curl reads them:
// http_proxy, https_proxy, all_proxy and no_proxy, each also in upper case
// (the lower-case one wins). A value without a scheme is an HTTP proxy; socks5
// and socks5h name a SOCKS proxy; the port defaults to 1080.
struct ProxyEnvironment {
    QByteArray httpProxy;
    QByteArray httpsProxy;
    QByteArray allProxy;
    QByteArray noProxy;

    static ProxyEnvironment fromProcess();

    // The proxy a request to this URL goes through, or NoProxy: for a host
    // no_proxy lists (itself or a domain it is in; "*" for all; an address
    // or a range such as 10.0.0.0/8), for a scheme with no proxy set, or for
    // a proxy value that is not understood.
    QNetworkProxy proxyFor(const QUrl& url) const;
};

// Every request of this manager follows the user's proxy settings, read
// afresh for each connection. Loopback hosts included, as other tools do:
// Qt's application-wide setting would always reach them directly.
void followTheUsersProxy(QNetworkAccessManager& network);

}  // namespace ostrel
