#pragma once

#include <memory>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace ostrel::test {

// A plain static web server (nginx from the system) serving a folder on
// 127.0.0.1, started as a child process on a port the OS handed out. Each
// request is logged as "<method> <path> <range header> <status> <body bytes>".
class StaticServer {
public:
    // The nginx program, or empty where none is installed.
    static QString program();
    // extraDirectives go into the server block (e.g. "max_ranges 0;").
    explicit StaticServer(const QString& extraDirectives = {});
    ~StaticServer();
    StaticServer(const StaticServer&) = delete;
    StaticServer& operator=(const StaticServer&) = delete;

    bool running() const { return port_ > 0; }
    // Why it is not running.
    const QString& problem() const { return problem_; }
    QString root() const { return dir_.path() + QStringLiteral("/www"); }
    QString url(const QString& path) const;

    struct Logged {
        QString method, path, range;
        int status = 0;
        qint64 bytes = 0;
    };
    // The requests answered so far (nginx writes its log line after each).
    QList<Logged> requests() const;

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
    QString problem_;
};

}  // namespace ostrel::test
