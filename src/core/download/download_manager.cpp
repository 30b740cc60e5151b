#include "download_manager.h"

#include <cstdio>

#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStorageInfo>
#include <qcoro/qcorotimer.h>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorosignal.h>

#include "core/common/byte_format.h"
#include "core/common/files.h"
#include "core/common/log.h"
#include "core/common/network_proxy.h"
#include "core/common/reply_budget.h"
#include "core/common/sha256.h"
#include "core/download/chunk_writer.h"
#include "core/download/url_for_log.h"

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
// The longest error page read (to be dropped) rather than cut off.
constexpr qint64 kMaxErrorPage = 64 * 1024;
// The shortest time between two progress reports, in microseconds.
constexpr int64_t kReportEvery = 50'000;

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
    return withoutQueries(text);
}

DownloadError::Kind kindOf(QNetworkReply::NetworkError error) {
    if (error >= QNetworkReply::ConnectionRefusedError && error < QNetworkReply::ProxyConnectionRefusedError)
        return DownloadError::Kind::connection;
    return DownloadError::Kind::other;
}

// The folder, private to this user, with links resolved: a download is never
// written where someone else could rename a file over it.
QString writeTestFile(const QString& candidate, bool ownerOnly) {
    const QString folder = ensurePrivateFolder(candidate, ownerOnly);
    const QString probe = folder + QStringLiteral("/.write-test");
    QFile file(probe);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write("ok", 2) != 2 || !file.flush())
        throw FileSystemError("cannot write " + probe.toStdString() + ": " + file.errorString().toStdString());
    file.close();
    if (!QFile::remove(probe)) throw FileSystemError("cannot delete " + probe.toStdString());
    return folder;
}

const QLatin1StringView kPartSuffix(".part");

// Room for the partial and private names made from a download's name
// ("." + name + ".<random>.verified") within the 255 bytes file systems allow.
constexpr qsizetype kMaxFileNameBytes = 200;

void refuseAnythingButHttp(const QString& url) {
    const QUrl parsed(url);
    if (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https"))
        throw DownloadError(DownloadError::Kind::other,
                            QStringLiteral("адреса завантаження має починатися з http:// або https://"),
                            QStringLiteral("scheme \"%1\" refused").arg(parsed.scheme().left(32)));
}

// Private names of verified downloads, and partial files, outlive their
// download only when the hub was stopped during it; none is written to or in
// use after a day.
void removeStaleLeftovers(const QString& folder) {
    const QDateTime dayAgo = QDateTime::currentDateTimeUtc().addDays(-1);
    const QFileInfoList left = QDir(folder).entryInfoList(
        {QStringLiteral(".*.verified"), QStringLiteral(".*") + kPartSuffix}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& file : left)
        if (file.lastModified().toUTC() < dayAgo) QFile::remove(file.absoluteFilePath());
}

// The release's size, when the catalog gives one, is all a server may send.
DownloadError tooLarge(int64_t limit, const QString& host) {
    return DownloadError(DownloadError::Kind::other,
                         QStringLiteral("сервер надсилає більше, ніж %1 Б, указаних у каталозі").arg(limit),
                         QStringLiteral("more than the announced %1 bytes · %2").arg(limit).arg(host));
}

// The body as it arrives, under a name of its own beside the target; removed
// on every way out unless it was renamed into place.
class PartialFile {
public:
    PartialFile(const QString& folder, const QString& fileName) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            file_.setFileName(folder + QStringLiteral("/.") + fileName + QLatin1Char('.') +
                              QString::number(QRandomGenerator::global()->generate(), 36) + kPartSuffix);
            if (file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) return;
        }
        throw FileSystemError("cannot create a file in " + folder.toStdString() + ": " + file_.errorString().toStdString());
    }
    ~PartialFile() {
        if (!committed_) file_.remove();
    }
    QFile& file() { return file_; }
    // Gives the file its public name and a second, private one (none where
    // the file system has no second names: once public, the name may be taken
    // by another download of the same name at any moment), and hands it back
    // held open. Where the system links a descriptor, both names are made
    // from the one the bytes were written through: a file renamed over the
    // partial name meanwhile gets neither.
    std::shared_ptr<VerifiedDownload> commitAs(const QString& target) {
        const QString partName = file_.fileName();
        const QString kept = partName.chopped(kPartSuffix.size()) + QStringLiteral(".verified");
        const std::shared_ptr<const OpenFile> file = OpenFile::reopenForReading(file_.handle(), partName);
        file_.close();
        const QByteArray part = QFile::encodeName(partName), keptName = QFile::encodeName(kept),
                         to = QFile::encodeName(target);
        bool linked = false;
        if (const int error = linkOpenFile(*file, kept); error == 0) {
            if (std::rename(keptName.constData(), to.constData()) != 0) {
                ::unlink(keptName.constData());
                throw FileSystemError("cannot rename the download onto " + target.toStdString());
            }
            linked = linkOpenFile(*file, kept) == 0;
            ::unlink(part.constData());
        } else {
            if (!file->isNamedBy(partName))
                throw FileSystemError("the download was replaced before it got its name: " + target.toStdString());
            linked = ::link(part.constData(), keptName.constData()) == 0;
            if (std::rename(part.constData(), to.constData()) != 0) {
                if (linked) ::unlink(keptName.constData());
                throw FileSystemError("cannot rename the download onto " + target.toStdString());
            }
        }
        committed_ = true;
        return std::make_shared<VerifiedDownload>(target, linked ? kept : QString(), file);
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

DownloadError::DownloadError(Kind kind, QString description, QString detail)
    : std::runtime_error(("DownloadError(" + kindName(kind) + "): " + description).toStdString()),
      kind_(kind),
      description_(std::move(description)),
      detail_(std::move(detail)) {}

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

QString downloadFileName(const QString& url, const QString& fallback) {
    const QString encodedPath = QUrl(url).path(QUrl::FullyEncoded);
    if (encodedPath.isEmpty()) return fallback;
    const QString last = QUrl::fromPercentEncoding(encodedPath.section(QLatin1Char('/'), -1).toUtf8());
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String("..") ||
        last.contains(QLatin1Char('/')) || last.contains(QLatin1Char('\\')) || last.contains(QChar(0)) ||
        last.toUtf8().size() > kMaxFileNameBytes)
        return fallback;
    return last;
}

ProgressThrottle::ProgressThrottle(std::function<void(const DownloadProgress&)> onProgress)
    : onProgress_(std::move(onProgress)), speed_(nowMicros()) {}

void ProgressThrottle::update(int64_t received, int64_t total, bool last) {
    const int64_t now = nowMicros();
    const double speed = speed_.sample(received, now);
    if (!last && lastReport_ >= 0 && now - lastReport_ < kReportEvery) return;
    lastReport_ = now;
    reported_ = received;
    if (onProgress_) onProgress_(DownloadProgress{received, total, speed});
}

void ProgressThrottle::flush(int64_t received, int64_t total) {
    if (received == reported_) return;
    reported_ = received;
    if (onProgress_) onProgress_(DownloadProgress{received, total, speed_.sample(received, nowMicros())});
}

void ProgressThrottle::report(const DownloadProgress& progress) const {
    if (onProgress_) onProgress_(progress);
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

DownloadManager::DownloadManager(DownloadFolders folders, std::chrono::milliseconds receiveTimeout, RetryPolicy retry,
                                 FreeSpaceFn freeSpace, MinimumRate rate)
    : folders_(std::move(folders)),
      receiveTimeout_(receiveTimeout),
      retry_(retry),
      freeSpace_(std::move(freeSpace)),
      rate_(rate) {
    network_.setAutoDeleteReplies(false);
    followTheUsersProxy(network_);
    if (!freeSpace_) {
        freeSpace_ = [](const QString& folder) -> int64_t {
            const QStorageInfo storage(folder);
            return storage.isValid() ? storage.bytesAvailable() : -1;
        };
    }
}

DownloadManager::~DownloadManager() = default;

QCoro::Task<QString> DownloadManager::downloadDirectory() {
    struct Candidate {
        QString folder;
        bool ownerOnly = false;
    };
    const QString ours = QStringLiteral("/OstrelCentre/downloads");
    QList<Candidate> candidates;
    if (std::optional<QString> downloads = folders_.userDownloads()) candidates.append({*downloads + ours});
    candidates.append({folders_.applicationSupport() + ours});
    // Anyone may have made the shared folder's OstrelCentre first.
    const QString temporary = folders_.temporary();
    candidates.append({temporary + ours, true});
#ifdef Q_OS_UNIX
    candidates.append({temporary + QStringLiteral("/OstrelCentre-%1/downloads").arg(::geteuid()), true});
#endif

    QString lastError;
    for (const Candidate& candidate : candidates) {
        try {
            co_return writeTestFile(candidate.folder, candidate.ownerOnly);
        } catch (const std::exception& e) {
            lastError = QString::fromUtf8(e.what());
            if (const QFileInfo there(candidate.folder); there.exists() || there.isSymLink())
                logLine(QStringLiteral("[Download] not downloading into %1: %2").arg(candidate.folder, lastError));
        }
    }
    throw FileSystemError(
        (QStringLiteral("Не вдалося знайти жодну папку для завантажень. Остання помилка: ") + lastError).toStdString());
}

// What one download carries from one request to the next.
struct DownloadManager::Transfer {
    explicit Transfer(ProgressCallback onProgress) : progress(std::move(onProgress)) {}
    PartialFile* partial = nullptr;
    std::unique_ptr<Sha256> hash = std::make_unique<Sha256>();
    ProgressThrottle progress;
    int64_t written = 0;
    int64_t total = -1;
    QByteArray validator;  // the first response's strong ETag, else its Last-Modified
    QString target;
    int64_t limit = -1;  // the most bytes the file may have; -1 when not announced
};

namespace {
// A resumed request whose answer cannot continue the file.
struct ResumeRefused {};

// "bytes 100-999/1000": the first byte and the whole length (-1 for "*").
std::optional<std::pair<int64_t, int64_t>> contentRange(const QByteArray& header) {
    static const QRegularExpression form(QStringLiteral(R"(^\s*bytes\s+(\d+)-(\d+)/(\d+|\*)\s*$)"));
    const auto match = form.match(QString::fromLatin1(header));
    if (!match.hasMatch()) return std::nullopt;
    const int64_t total = match.captured(3) == QLatin1String("*") ? -1 : match.captured(3).toLongLong();
    return std::pair{match.captured(1).toLongLong(), total};
}
}  // namespace

DiskSpaceError::DiskSpaceError(int64_t needed, int64_t available, QString folder)
    : std::runtime_error(("not enough room in " + folder + ": " + QString::number(needed) + " needed, " +
                          QString::number(available) + " free")
                             .toStdString()),
      needed_(needed),
      available_(available),
      folder_(std::move(folder)) {}

QString DiskSpaceError::message() const {
    return QStringLiteral("Недостатньо місця на диску: потрібно %1, вільно %2 (%3).")
        .arg(formatBytes(needed_), formatBytes(available_), folder_);
}

void DownloadManager::ensureRoom(int64_t bytes, const QString& folder) const {
    // The nearest folder that exists tells which file system it will be.
    QString existing = folder;
    while (!existing.isEmpty() && !QFileInfo(existing).isDir()) {
        const QString parent = QFileInfo(existing).absolutePath();
        if (parent == existing) break;
        existing = parent;
    }
    const int64_t available = freeSpace_(existing.isEmpty() ? QDir::rootPath() : existing);
    if (available >= 0 && available < bytes) throw DiskSpaceError(bytes, available, folder);
}

VerifiedDownload::VerifiedDownload(QString path, QString privatePath, std::shared_ptr<const OpenFile> file)
    : path_(std::move(path)), privatePath_(std::move(privatePath)), file_(std::move(file)) {}

VerifiedDownload::~VerifiedDownload() {
    if (!privatePath_.isEmpty()) QFile::remove(privatePath_);
}

QCoro::Task<QString> DownloadManager::download(DownloadPlan plan, std::shared_ptr<CancelToken> token,
                                               ProgressCallback onProgress) {
    const std::shared_ptr<VerifiedDownload> verified =
        co_await downloadVerified(std::move(plan), std::move(token), std::move(onProgress));
    co_return verified->path();
}

QCoro::Task<std::shared_ptr<VerifiedDownload>> DownloadManager::downloadVerified(DownloadPlan plan,
                                                                                 std::shared_ptr<CancelToken> token,
                                                                                 ProgressCallback onProgress) {
    refuseAnythingButHttp(plan.url);
    const QString folder = co_await downloadDirectory();
    removeStaleLeftovers(folder);
    if (plan.size > 0) {
        ensureRoom(plan.size, folder);
        if (!plan.installTarget.isEmpty()) ensureRoom(plan.size, QFileInfo(plan.installTarget).absolutePath());
    }
    const QString target = folder + QLatin1Char('/') + plan.fileName;
    if (!token) token = std::make_shared<CancelToken>();

    PartialFile partial(folder, plan.fileName);
    const QString expected = plan.sha256.trimmed().toLower();
    const bool checkable = !expected.isEmpty() && expected != kPlaceholderDigest;
    if (plan.delta && checkable && co_await builtFromBlocks(plan, expected, partial.file(), token, onProgress))
        co_return partial.commitAs(target);
    auto transfer = std::make_shared<Transfer>(std::move(onProgress));
    transfer->partial = &partial;
    transfer->target = target;
    transfer->limit = plan.size > 0 ? plan.size : -1;
    const QString actual = co_await fetchWhole(plan.url, transfer, token);
    if (!checkable) throw ChecksumMissing();
    if (actual != expected) throw ChecksumMismatch(expected, actual);
    co_return partial.commitAs(target);
}

QCoro::Task<bool> DownloadManager::builtFromBlocks(const DownloadPlan& plan, const QString& expected, QFile& out,
                                                   std::shared_ptr<CancelToken> token,
                                                   const ProgressCallback& onProgress) {
    ProgressThrottle progress(onProgress);
    const auto onFetched = [&](int64_t fetched) { progress.update(fetched, plan.size); };
    QString whyNot;
    try {
        const DeltaOutcome outcome = co_await fetchDelta(network_, plan.url, *plan.delta, plan.size, out, token,
                                                         onFetched, receiveTimeout_, rate_);
        if (outcome.sha256 == expected) {
            progress.report(DownloadProgress{outcome.fetched, plan.size, 0});
            logLine(QStringLiteral("[Download] %1 built from the installed version: %2 bytes fetched, %3 kept "
                                   "(scan %4 ms, assembly %5 ms)")
                        .arg(plan.fileName)
                        .arg(outcome.fetched)
                        .arg(outcome.copied)
                        .arg(outcome.scan.count())
                        .arg(outcome.assembly.count()));
            co_return true;
        }
        logLine(QStringLiteral("[Download] %1 built from blocks does not match its digest; fetching it whole")
                    .arg(plan.fileName));
    } catch (const DownloadError& e) {
        if (e.kind() == DownloadError::Kind::cancelled) throw;
        whyNot = QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        whyNot = QString::fromUtf8(e.what());
    }
    if (!whyNot.isNull())
        logLine(QStringLiteral("[Download] %1: no update from blocks (%2); fetching it whole")
                    .arg(plan.fileName, withoutQueries(whyNot)));
    out.resize(0);
    out.seek(0);
    co_return false;
}

QCoro::Task<QString> DownloadManager::fetchWhole(QString url, std::shared_ptr<Transfer> transfer,
                                                 std::shared_ptr<CancelToken> token) {
    std::exception_ptr lastFailure;
    // Counted from the last attempt that moved the file forward: a drop after
    // progress is tried again at once, a stall waits longer each time.
    int fruitless = 0;
    for (;;) {
        const int64_t before = transfer->written;
        try {
            co_await attempt(url, transfer, token);
            break;
        } catch (const ResumeRefused&) {
            // The server cannot continue: the download fails as it would have.
            if (lastFailure) std::rethrow_exception(lastFailure);
            throw DownloadError(DownloadError::Kind::other, QStringLiteral("сервер не може продовжити завантаження"));
        } catch (const DownloadError& e) {
            const bool lost = e.kind() == DownloadError::Kind::connection || e.kind() == DownloadError::Kind::timeout;
            // A time-out or a trickle moved the file forward only by more than
            // a trickle brings: a server that sends a few bytes per attempt
            // runs out of retries like one that sends none.
            const int64_t forward = e.kind() == DownloadError::Kind::timeout ? rate_.bytes : 1;
            fruitless = transfer->written - before >= forward ? 0 : fruitless + 1;
            if (!lost || transfer->written == 0 || fruitless > retry_.maxRetries || token->isCancelled()) throw;
            lastFailure = std::current_exception();
        }
        transfer->progress.report(DownloadProgress{transfer->written, transfer->total, 0, true});
        co_await pauseBeforeRetry(fruitless, token);
    }
    co_return transfer->hash->finalHex();
}

QCoro::Task<> DownloadManager::pauseBeforeRetry(int fruitless, std::shared_ptr<CancelToken> token) const {
    const auto pause =
        fruitless == 0 ? std::chrono::milliseconds(0) : retry_.firstPause * (1 << std::min(fruitless - 1, 10));
    const auto until = std::chrono::steady_clock::now() + pause;
    do {
        if (token->isCancelled()) throw DownloadError(DownloadError::Kind::cancelled, {});
        if (std::chrono::steady_clock::now() >= until) break;
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    } while (true);
}

// One request of a download: from the first byte the file lacks to the end
// of the reply. Qt's reply and the writer drive it through its methods; once
// the reply is complete, finish() and then throwIfFailed() say how it ended.
class DownloadManager::Attempt {
public:
    Attempt(Transfer& transfer, QNetworkReply& reply, ReplyGuard& guard, ChunkWriter& writer)
        : t_(transfer),
          reply_(reply),
          guard_(guard),
          writer_(writer),
          from_(transfer.written),
          base_(from_),
          accepted_(from_) {}

    // Moves what Qt has received to the writer, as far as the writer keeps up.
    void drain();
    // The writer has this many bytes of this reply on disk.
    void written(qint64 bytes);
    void writeFailed(const QString& error) {
        writeError_ = error;
        reply_.abort();
    }
    void cancel() {
        cancelled_ = true;
        reply_.abort();
    }
    // The reply is complete: waits for the writer to have every byte.
    QCoro::Task<> finish();
    // Raises for every way the attempt can have failed, in order of precedence.
    void throwIfFailed(std::chrono::milliseconds receiveTimeout, MinimumRate rate) const;

private:
    // What the reply's headers made of its body.
    enum class Body {
        awaited,    // no headers yet
        artefact,   // the file's bytes (all of it, or the rest asked for)
        errorPage,  // read and dropped
        refused,    // a resume the server cannot continue
    };

    void readHeaders();
    int64_t announcedLength() const;
    bool stopped() const {
        return cancelled_ || writeError_ || overLimit_ || skipped_ || guard_.breach() != ReplyGuard::Breach::none;
    }

    Transfer& t_;
    QNetworkReply& reply_;
    ReplyGuard& guard_;
    ChunkWriter& writer_;
    const int64_t from_;  // the file's length when the request was made
    int64_t base_;        // where this reply's bytes go in the file
    int64_t accepted_;    // hashed and handed to the writer
    int64_t read_ = 0;    // of this reply's body
    Body body_ = Body::awaited;
    bool replyFinished_ = false;
    bool finishing_ = false;  // the writer was told the end
    bool cancelled_ = false;
    bool overLimit_ = false;
    bool skipped_ = false;  // an error page cut off unread
    std::optional<QString> writeError_;
};

int64_t DownloadManager::Attempt::announcedLength() const {
    const QByteArray encoding = reply_.rawHeader("Content-Encoding").trimmed().toLower();
    const bool encoded = !encoding.isEmpty() && encoding != "identity";
    const QVariant length = reply_.header(QNetworkRequest::ContentLengthHeader);
    return (!encoded && length.isValid()) ? length.toLongLong() : int64_t{-1};
}

void DownloadManager::Attempt::readHeaders() {
    const int status = reply_.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    body_ = status >= 200 && status <= 299 ? Body::artefact : Body::errorPage;
    if (from_ > 0 && status == 206) {
        // Only the rest of the same file continues it.
        const auto range = contentRange(reply_.rawHeader("Content-Range"));
        if (!range || range->first != from_ || (t_.total >= 0 && range->second >= 0 && range->second != t_.total))
            body_ = Body::refused;
    } else if (from_ > 0 && status != 200) {
        body_ = Body::refused;
    } else if (body_ == Body::artefact) {
        if (from_ > 0) {
            // The whole file again: start over, digest included.
            t_.partial->file().resize(0);
            t_.partial->file().seek(0);
            t_.hash = std::make_unique<Sha256>();
            t_.written = 0;
            base_ = 0;
        }
        t_.total = announcedLength();
        if (t_.limit >= 0 && t_.total > t_.limit) {
            overLimit_ = true;
            reply_.abort();
            return;
        }
        const QByteArray etag = reply_.rawHeader("ETag").trimmed();
        t_.validator = !etag.isEmpty() && !etag.startsWith("W/") ? etag : reply_.rawHeader("Last-Modified").trimmed();
    }
    if (body_ != Body::artefact) {
        // Nothing in an error page is used. A short one is read to the end
        // (the connection stays usable); any other is not read at all.
        const QVariant length = reply_.header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() <= kMaxErrorPage) {
            guard_.setMaxBytes(kMaxErrorPage);
            return;
        }
        skipped_ = true;
        reply_.abort();
        return;
    }
    if (t_.limit >= 0) guard_.setMaxBytes(t_.limit - base_);
}

void DownloadManager::Attempt::drain() {
    if (stopped() || finishing_) return;
    if (body_ == Body::awaited) {
        readHeaders();
        accepted_ = base_;
        if (stopped()) return;
    }
    // Read until a read finds nothing: that read is what lets Qt fill its
    // buffer again.
    while (writer_.pending() < kMaxPending) {
        QByteArray chunk = writer_.buffer(kChunk);
        const qint64 size = reply_.read(chunk.data(), kChunk);
        if (size <= 0) {
            writer_.reuse(std::move(chunk));
            break;
        }
        read_ += size;
        guard_.setReceived(read_);
        if (guard_.breach() != ReplyGuard::Breach::none) return;
        if (body_ != Body::artefact) {
            writer_.reuse(std::move(chunk));
            continue;
        }
        chunk.resize(size);
        if (t_.limit >= 0 && accepted_ + size > t_.limit) {
            overLimit_ = true;
            reply_.abort();
            return;
        }
        accepted_ += size;
        t_.hash->update(chunk);
        writer_.enqueue(chunk);
    }
    if (replyFinished_ && reply_.bytesAvailable() == 0) {
        finishing_ = true;
        writer_.finish();
    }
}

void DownloadManager::Attempt::written(qint64 bytes) {
    t_.written = base_ + bytes;
    t_.progress.update(t_.written, t_.total, t_.written == t_.total);
    drain();
}

QCoro::Task<> DownloadManager::Attempt::finish() {
    replyFinished_ = true;
    if (!stopped()) drain();
    // Stopped now or before (an error page is seen only once the headers are read).
    if (stopped()) {
        writer_.stop();
        co_return;
    }
    co_await qCoro(&writer_, &ChunkWriter::drained);
    // The last chunks may have come too soon after a report to be reported.
    t_.progress.flush(t_.written, t_.total);
}

void DownloadManager::Attempt::throwIfFailed(std::chrono::milliseconds receiveTimeout, MinimumRate rate) const {
    if (writeError_)
        throw FileSystemError(QStringLiteral("Не вдалося записати %1: %2").arg(t_.target, *writeError_).toStdString());
    if (cancelled_) throw DownloadError(DownloadError::Kind::cancelled, {});
    const QString host = reply_.url().host();
    const ReplyGuard::Breach breach = guard_.breach();
    if (overLimit_ || (breach == ReplyGuard::Breach::tooLarge && body_ == Body::artefact))
        throw tooLarge(t_.limit, host);
    if (body_ == Body::refused) throw ResumeRefused{};
    const int status = reply_.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 0 && (status < 200 || status > 299)) {
        const QString reason = reply_.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        throw DownloadError(DownloadError::Kind::badStatus,
                            QStringLiteral("сервер відповів кодом %1%2")
                                .arg(status)
                                .arg(reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason)),
                            QStringLiteral("HTTP %1 %2 · %3").arg(status).arg(reason, host));
    }
    if (breach == ReplyGuard::Breach::tooSlow)
        throw DownloadError(DownloadError::Kind::timeout, QStringLiteral("сервер надсилає дані надто повільно"),
                            QStringLiteral("fewer than %1 bytes in %2 ms · %3")
                                .arg(rate.bytes)
                                .arg(rate.window.count())
                                .arg(host));
    if (reply_.error() == QNetworkReply::OperationCanceledError) {
        throw DownloadError(DownloadError::Kind::timeout,
                            QStringLiteral("сервер не надсилає даних понад %1 с")
                                .arg(std::max<int64_t>(1, receiveTimeout.count() / 1000)),
                            QStringLiteral("receive time-out of %1 ms · %2").arg(receiveTimeout.count()).arg(host));
    }
    if (reply_.error() != QNetworkReply::NoError)
        throw DownloadError(kindOf(reply_.error()), describe(reply_),
                            QStringLiteral("network error %1 · %2").arg(int(reply_.error())).arg(host));
    // Whatever answered spoke no HTTP: nothing it sent counts.
    if (status == 0)
        throw DownloadError(DownloadError::Kind::badStatus, QStringLiteral("сервер не надіслав код відповіді"),
                            QStringLiteral("no HTTP status · %1").arg(host));
    if (t_.total >= 0 && t_.written != t_.total)
        throw DownloadError(DownloadError::Kind::connection, QStringLiteral("сервер обірвав зʼєднання"),
                            QStringLiteral("%1 of %2 bytes · %3").arg(t_.written).arg(t_.total).arg(host));
}

QCoro::Task<> DownloadManager::attempt(QString url, std::shared_ptr<Transfer> t, std::shared_ptr<CancelToken> token) {
    // The disk and the digest work at the same time: chunks are hashed here
    // and written on the writer's thread.
    ChunkWriter writer(t->partial->file());
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(static_cast<int>(receiveTimeout_.count()));
    if (t->written > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(t->written) + "-");
        if (!t->validator.isEmpty()) request.setRawHeader("If-Range", t->validator);
    }
    std::unique_ptr<QNetworkReply> reply(network_.get(request));
    reply->setReadBufferSize(kReadBuffer);
    // Its cap comes with the headers (an error page, the rest of the file).
    auto* guard =
        new ReplyGuard(reply.get(), ReplyBudget{.minBytesPerWindow = rate_.bytes, .rateWindow = rate_.window});

    Attempt run(*t, *reply, *guard, writer);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &writer, [&run] { run.drain(); });
    QObject::connect(&writer, &ChunkWriter::written, &writer, [&run](qint64 bytes) { run.written(bytes); });
    QObject::connect(&writer, &ChunkWriter::failed, &writer, [&run](const QString& error) { run.writeFailed(error); });
    token->setHandler([&run] { run.cancel(); });
    if (token->isCancelled()) run.cancel();

    co_await qCoro(reply.get()).waitForFinished();
    token->setHandler({});
    co_await run.finish();
    run.throwIfFailed(receiveTimeout_, rate_);
}

}  // namespace ostrel
