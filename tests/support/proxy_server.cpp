#include "support/proxy_server.h"

#include <stdexcept>

#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include "support/test_support.h"

namespace ostrel::test {
namespace {

int freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("no free loopback port");
    return probe.serverPort();
}

bool accepts(int port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    return socket.waitForConnected(200);
}

}  // namespace

ProxyServer::ProxyServer(std::optional<Upstream> upstream) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("tinyproxy"));
    if (program.isEmpty()) throw std::runtime_error("tinyproxy is not installed (scripts/setup installs tinyproxy-bin)");
    // A port taken between the probe and the start is rare; try a few.
    for (int attempt = 0; attempt < 5 && !port_; ++attempt) {
        const int port = freePort();
        const QString config = dir_.filePath(QStringLiteral("tinyproxy.conf"));
        QString text = QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                                      "LogFile \"%2\"\nLogLevel Info\nAllow 127.0.0.1\n")
                           .arg(port)
                           .arg(dir_.filePath(QStringLiteral("proxy.log")));
        if (upstream)
            text += QStringLiteral("Upstream http 127.0.0.1:%1 \"%2\"\n").arg(upstream->port).arg(upstream->domain);
        writeFile(config, text.toUtf8());
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_->setStandardOutputFile(QProcess::nullDevice());
        process_->start(program, {QStringLiteral("-d"), QStringLiteral("-c"), config});
        if (!process_->waitForStarted(5000)) throw std::runtime_error("tinyproxy did not start");
        if (runUntil([&] { return process_->state() != QProcess::Running || accepts(port); }) &&
            process_->state() == QProcess::Running)
            port_ = port;
    }
    if (!port_) throw std::runtime_error("tinyproxy did not listen");
}

ProxyServer::~ProxyServer() {
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(3000)) process_->kill();
        process_->waitForFinished(3000);
    }
}

QString ProxyServer::url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

QByteArray ProxyServer::log() const {
    QFile file(dir_.filePath(QStringLiteral("proxy.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool ProxyServer::forwarded(const QString& url) const {
    return log().contains(": GET " + url.toUtf8() + " HTTP/");
}

}  // namespace ostrel::test
