#pragma once

#include <memory>
#include <optional>

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace ostrel::test {

// A real forwarding HTTP proxy (Debian's tinyproxy) on a loopback port from
// the OS, with a log of its own, for as long as the object lives.
class ProxyServer {
public:
    // Requests for hosts in `domain` (".test") are handed on to the HTTP
    // server on this loopback port as to a further proxy: a name that is
    // not loopback reaches a test's server without a name server.
    struct Upstream {
        QString domain;
        int port = 0;
    };

    explicit ProxyServer(std::optional<Upstream> upstream = std::nullopt);
    ~ProxyServer();

    // "http://127.0.0.1:PORT"
    QString url() const;
    // What the proxy has logged so far (its request lines name each URL).
    QByteArray log() const;
    // The proxy logged a request line for this URL.
    bool forwarded(const QString& url) const;

private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
};

}  // namespace ostrel::test
