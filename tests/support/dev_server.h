#pragma once

#include <memory>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <qcoro/qcoronetworkreply.h>

namespace ostrel::test {

// The real development server (tools/devserver) as a child process on a port the OS picks.
class DevServer {
public:
    explicit DevServer(const QString& dataDir, const QStringList& extra = {}) {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(QStringLiteral(DEVSERVER_PATH), QStringList{"--data", dataDir} + extra);
        process_.waitForStarted();
        const QRegularExpression listening("listening on (http://127\\.0\\.0\\.1:\\d+)");
        QString out;
        while (!listening.match(out).hasMatch() && process_.waitForReadyRead(5000))
            out += QString::fromUtf8(process_.readAllStandardOutput());
        url_ = listening.match(out).captured(1);
    }
    ~DevServer() {
        process_.terminate();
        process_.waitForFinished(3000);
    }
    QString url() const { return url_; }

private:
    QProcess process_;
    QString url_;
};

// An empty POST (the development server's switches: faults, catalog editions).
inline QCoro::Task<> httpPost(QString url) {
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.post(QNetworkRequest(QUrl(url)), QByteArray()));
    co_await qCoro(reply.get()).waitForFinished();
}

}  // namespace ostrel::test
