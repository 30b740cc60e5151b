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

    // How a request to one URL leaves.
    struct Route {
        QNetworkProxy proxy{QNetworkProxy::NoProxy};
        // Set when the setting that applies cannot be used ("http_proxy cannot
        // be used: …", never the value itself: it may hold a password). Such a
        // request must fail: going direct would pass the proxy the user asked for.
        QString problem;
    };

    // Direct (NoProxy) for a loopback host (127.0.0.0/8, ::1, localhost),
    // for a host no_proxy lists (itself or a domain it is in, a trailing dot
    // making no difference; "*" for all; an address or a range such as
    // 10.0.0.0/8), and for a scheme with no proxy set.
    Route routeFor(const QUrl& url) const;
};

// Every request of this manager follows the user's proxy settings, read
// afresh for each connection; loopback hosts are always reached directly.
// A request whose setting cannot be used ends in ProxyNotFoundError before
// any connection, and a "[Config]" line says why.
void followTheUsersProxy(QNetworkAccessManager& network);

}  // namespace ostrel
