#include "download_manager.h"

#include <cstdio>

#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QRandomGenerator>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorosignal.h>

#include "core/common/files.h"
#include "core/common/sha256.h"
#include "core/download/chunk_writer.h"

namespace ostrel {

const Provider<std::shared_ptr<DownloadManager>> downloadManagerProvider(
    "downloadManagerProvider", [](Ref&) { return std::make_shared<DownloadManager>(); });

namespace {

const QString kPlaceholderDigest(64, QLatin1Char('0'));
// How much of the body Qt holds before it stops reading the socket.
constexpr qint64 kReadBuffer = 1 << 20;
constexpr qint64 kChunk = 256 * 1024;
// How much may wait for the disk before reading pauses.
constexpr qint64 kMaxPending = 8 << 20;

int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Reports describe the failure without the URL: a signed download link must
// not end up on screen or in a log.
QString describe(QNetworkReply& reply) {
    switch (reply.error()) {
        case QNetworkReply::ConnectionRefusedError: return QStringLiteral("сервер відхилив зʼєднання");
        case QNetworkReply::RemoteHostClosedError: return QStringLiteral("сервер обірвав зʼєднання");
        case QNetworkReply::HostNotFoundError:
            return QStringLiteral("сервер %1 не знайдено").arg(reply.url().host());
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::TemporaryNetworkFailureError: return QStringLiteral("немає мережі");
        default: break;
    }
    QString text = reply.errorString();
    const QString full = reply.url().toString();
    if (!full.isEmpty()) text.replace(full, reply.url().host());
    return text;
}

DownloadError::Kind kindOf(QNetworkReply::NetworkError error) {
    if (error >= QNetworkReply::ConnectionRefusedError && error < QNetworkReply::ProxyConnectionRefusedError)
        return DownloadError::Kind::connection;
    return DownloadError::Kind::other;
}

void writeTestFile(const QString& folder) {
    ensureDirectory(folder);
    const QString probe = folder + QStringLiteral("/.write-test");
    QFile file(probe);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write("ok", 2) != 2 || !file.flush())
        throw FileSystemError("cannot write " + probe.toStdString() + ": " + file.errorString().toStdString());
    file.close();
    if (!QFile::remove(probe)) throw FileSystemError("cannot delete " + probe.toStdString());
}

// The body as it arrives, under a name of its own beside the target; removed
// on every way out unless it was renamed into place.
class PartialFile {
public:
    PartialFile(const QString& folder, const QString& fileName) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            file_.setFileName(folder + QStringLiteral("/.") + fileName + QLatin1Char('.') +
                              QString::number(QRandomGenerator::global()->generate(), 36) + QStringLiteral(".part"));
            if (file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) return;
        }
        throw FileSystemError("cannot create a file in " + folder.toStdString() + ": " + file_.errorString().toStdString());
    }
    ~PartialFile() {
        if (!committed_) file_.remove();
    }
    QFile& file() { return file_; }
    void commitAs(const QString& target) {
        file_.close();
        if (std::rename(QFile::encodeName(file_.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
            throw FileSystemError("cannot rename the download onto " + target.toStdString());
        committed_ = true;
    }

private:
    QFile file_;
    bool committed_ = false;
};

}  // namespace

ChecksumMismatch::ChecksumMismatch(QString expected, QString actual)
    : std::runtime_error(("ChecksumMismatch(expected: " + expected + ", actual: " + actual + ")").toStdString()),
      expected_(std::move(expected)),
      actual_(std::move(actual)) {}

QString ChecksumMismatch::message() const {
    return QStringLiteral("Контрольна сума не збігається. Очікувано: ") + expected_ + QStringLiteral(". Отримано: ") +
           actual_ + QStringLiteral(".");
}

ChecksumMissing::ChecksumMissing() : std::runtime_error("ChecksumMissing") {}

QString ChecksumMissing::message() {
    return QStringLiteral("У каталозі немає контрольної суми для цієї збірки. Це блокує встановлення у релізі.");
}

DownloadError::DownloadError(Kind kind, QString description)
    : std::runtime_error(("DownloadError(" + kindName(kind) + "): " + description).toStdString()),
      kind_(kind),
      description_(std::move(description)) {}

QString DownloadError::kindName(Kind kind) {
    switch (kind) {
        case Kind::cancelled: return QStringLiteral("cancelled");
        case Kind::timeout: return QStringLiteral("timeout");
        case Kind::badStatus: return QStringLiteral("badStatus");
        case Kind::connection: return QStringLiteral("connection");
        case Kind::other: break;
    }
    return QStringLiteral("other");
}

void CancelToken::cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    if (auto handler = std::exchange(handler_, {})) handler();
}

double SpeedMeter::sample(int64_t received, int64_t nowMicros) {
    const int64_t elapsedMs = (nowMicros - referenceMicros_) / 1000;
    const double speed =
        elapsedMs < 1 ? 0.0 : static_cast<double>(received - referenceBytes_) / static_cast<double>(elapsedMs) * 1000.0;
    if (elapsedMs > 250) {
        referenceMicros_ = nowMicros;
        referenceBytes_ = received;
    }
    return speed;
}

DownloadFolders DownloadFolders::system() {
    return {[]() -> std::optional<QString> {
                const QString dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
                if (dir.isEmpty()) return std::nullopt;
                return dir;
            },
            [] { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation); },
            [] { return QDir::tempPath(); }};
}

DownloadManager::DownloadManager(DownloadFolders folders, std::chrono::milliseconds receiveTimeout)
    : folders_(std::move(folders)), receiveTimeout_(receiveTimeout) {
    network_.setAutoDeleteReplies(false);
}

DownloadManager::~DownloadManager() = default;

QCoro::Task<QString> DownloadManager::downloadDirectory() {
    QStringList candidates;
    if (std::optional<QString> downloads = folders_.userDownloads()) candidates << *downloads;
    candidates << folders_.applicationSupport() << folders_.temporary();

    QString lastError;
    for (const QString& base : candidates) {
        const QString folder = base + QStringLiteral("/OstrelCentre/downloads");
        try {
            writeTestFile(folder);
            co_return folder;
        } catch (const std::exception& e) {
            lastError = QString::fromUtf8(e.what());
        }
    }
    throw FileSystemError(
        (QStringLiteral("Не вдалося знайти жодну папку для завантажень. Остання помилка: ") + lastError).toStdString());
}

QCoro::Task<QString> DownloadManager::download(QString url, QString fileName, QString expectedSha256,
                                               std::shared_ptr<CancelToken> token, ProgressCallback onProgress) {
    const QString folder = co_await downloadDirectory();
    const QString target = folder + QLatin1Char('/') + fileName;

    PartialFile partial(folder, fileName);

    Sha256 hash;
    SpeedMeter speed(nowMicros());
    int64_t total = -1;
    int64_t written = 0;
    bool started = false;
    bool statusOk = true;
    bool replyFinished = false;
    bool finishing = false;
    bool cancelled = token && token->isCancelled();
    std::optional<QString> writeError;
    // The disk and the digest work at the same time: chunks are hashed here
    // and written on the writer's thread.
    ChunkWriter writer(partial.file());

    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(static_cast<int>(receiveTimeout_.count()));
    std::unique_ptr<QNetworkReply> reply(network_.get(request));
    reply->setReadBufferSize(kReadBuffer);
    QNetworkReply* raw = reply.get();

    auto begin = [&] {
        started = true;
        const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        statusOk = status == 0 || (status >= 200 && status <= 299);
        const QByteArray encoding = raw->rawHeader("Content-Encoding").trimmed().toLower();
        const bool encoded = !encoding.isEmpty() && encoding != "identity";
        const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
        total = (!encoded && length.isValid()) ? length.toLongLong() : -1;
    };
    // Moves what Qt has received to the writer, as far as the writer keeps up.
    auto drain = [&] {
        if (cancelled || writeError || finishing) return;
        if (!started) begin();
        while (raw->bytesAvailable() > 0 && writer.pending() < kMaxPending) {
            const QByteArray chunk = raw->read(kChunk);
            if (!statusOk) continue;  // an error page is not the artefact
            hash.update(chunk);
            writer.enqueue(chunk);
        }
        if (replyFinished && raw->bytesAvailable() == 0) {
            finishing = true;
            writer.finish();
        }
    };
    QObject::connect(raw, &QNetworkReply::readyRead, &writer, drain);
    QObject::connect(&writer, &ChunkWriter::written, &writer, [&](qint64 bytes) {
        written = bytes;
        onProgress(DownloadProgress{written, total, speed.sample(written, nowMicros())});
        drain();
    });
    QObject::connect(&writer, &ChunkWriter::failed, &writer, [&](const QString& error) {
        writeError = error;
        raw->abort();
    });
    if (token) {
        token->setHandler([&cancelled, raw] {
            cancelled = true;
            raw->abort();
        });
    }
    if (cancelled) raw->abort();

    co_await qCoro(raw).waitForFinished();
    if (token) token->setHandler({});
    replyFinished = true;
    if (cancelled || writeError) {
        writer.stop();
    } else {
        drain();
        co_await qCoro(&writer, &ChunkWriter::drained);
    }

    if (writeError)
        throw FileSystemError(QStringLiteral("Не вдалося записати %1: %2").arg(target, *writeError).toStdString());
    if (cancelled) throw DownloadError(DownloadError::Kind::cancelled, {});
    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 0 && (status < 200 || status > 299)) {
        const QString reason = raw->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        throw DownloadError(DownloadError::Kind::badStatus,
                            QStringLiteral("сервер відповів кодом %1%2")
                                .arg(status)
                                .arg(reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason)));
    }
    if (raw->error() == QNetworkReply::OperationCanceledError) {
        throw DownloadError(DownloadError::Kind::timeout,
                            QStringLiteral("сервер не надсилає даних понад %1 с")
                                .arg(std::max<int64_t>(1, receiveTimeout_.count() / 1000)));
    }
    if (raw->error() != QNetworkReply::NoError) throw DownloadError(kindOf(raw->error()), describe(*raw));
    if (total >= 0 && written != total)
        throw DownloadError(DownloadError::Kind::connection, QStringLiteral("сервер обірвав зʼєднання"));

    const QString expected = expectedSha256.trimmed().toLower();
    if (expected.isEmpty() || expected == kPlaceholderDigest) throw ChecksumMissing();
    const QString actual = hash.finalHex();
    if (actual != expected) throw ChecksumMismatch(expected, actual);

    partial.commitAs(target);
    co_return target;
}

}  // namespace ostrel
