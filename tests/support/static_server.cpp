#include "static_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace ostrel::test {

namespace {

// A port the OS has free now: bound to port 0, read back, released.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

QString StaticServer::program() {
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    if (!onPath.isEmpty()) return onPath;
    return QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                                     QStringLiteral("/usr/local/sbin")});
}

StaticServer::StaticServer(const QString& extraDirectives) {
    const QString nginx = program();
    if (nginx.isEmpty()) {
        problem_ = QStringLiteral("nginx is not installed");
        return;
    }
    const QString prefix = dir_.path();
    QDir().mkpath(root());
    QDir().mkpath(prefix + QStringLiteral("/temp"));
    // Another process may take the port between its release and nginx's bind: a few tries.
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
        const int port = freePort();
        QFile conf(prefix + QStringLiteral("/nginx.conf"));
        conf.open(QIODevice::WriteOnly | QIODevice::Truncate);
        const QString t = prefix + QStringLiteral("/temp");
        conf.write(QStringLiteral(
                       "%1worker_processes 1;\npid %2/nginx.pid;\nerror_log %2/error.log;\n"
                       "events { worker_connections 64; }\n"
                       "http {\n  default_type application/octet-stream;\n  sendfile on;\n"
                       "  log_format ranges '$request_method $uri \"$http_range\" $status $body_bytes_sent';\n"
                       "  access_log %2/access.log ranges;\n"
                       "  client_body_temp_path %3/body;\n  proxy_temp_path %3/proxy;\n"
                       "  fastcgi_temp_path %3/fastcgi;\n  uwsgi_temp_path %3/uwsgi;\n  scgi_temp_path %3/scgi;\n"
                       "  server {\n    listen 127.0.0.1:%4;\n    root %5;\n    %6\n  }\n}\n")
                       // As root, workers would otherwise become a user who cannot read the folder.
                       .arg(::geteuid() == 0 ? QStringLiteral("user root;\n") : QString(), prefix, t)
                       .arg(port)
                       .arg(root(), extraDirectives)
                       .toUtf8());
        conf.close();
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(nginx, {QStringLiteral("-p"), prefix, QStringLiteral("-c"), conf.fileName(), QStringLiteral("-e"),
                               prefix + QStringLiteral("/error.log"), QStringLiteral("-g"), QStringLiteral("daemon off;")});
        if (!process_.waitForStarted(5000)) break;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until && process_.state() == QProcess::Running) {
            if (accepts(port)) {
                port_ = port;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (port_ == 0) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    if (port_ == 0) {
        QFile log(prefix + QStringLiteral("/error.log"));
        log.open(QIODevice::ReadOnly);
        problem_ = QStringLiteral("nginx did not start: ") + QString::fromUtf8(log.readAll());
    }
}

StaticServer::~StaticServer() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

QString StaticServer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

QList<StaticServer::Logged> StaticServer::requests() const {
    QList<Logged> out;
    QFile log(dir_.path() + QStringLiteral("/access.log"));
    if (!log.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : log.readAll().split('\n')) {
        // GET /a.bin "bytes=0-9,20-29" 206 123
        const qsizetype open = line.indexOf('"'), close = line.lastIndexOf('"');
        if (open < 0 || close <= open) continue;
        const QList<QByteArray> head = line.left(open).trimmed().split(' ');
        const QList<QByteArray> tail = line.mid(close + 1).trimmed().split(' ');
        if (head.size() != 2 || tail.size() != 2) continue;
        QString range = QString::fromLatin1(line.mid(open + 1, close - open - 1));
        if (range == QLatin1String("-")) range.clear();
        out.append({QString::fromLatin1(head[0]), QString::fromLatin1(head[1]), range, tail[0].toInt(), tail[1].toLongLong()});
    }
    return out;
}

}  // namespace ostrel::test
