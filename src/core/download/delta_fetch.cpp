#include "delta_fetch.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#if defined(Q_OS_LINUX)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include "core/common/files.h"
#include "core/common/reply_budget.h"
#include "core/common/sha256.h"
#include "core/common/transfer.h"
#include "core/common/worker.h"
#include "core/download/block_map.h"
#include "core/download/chunk_writer.h"
#include "core/download/download_manager.h"
#include "core/download/url_for_log.h"

namespace ostrel {

namespace {

// How much fetched data may wait for the disk before reading pauses.
constexpr qint64 kMaxPending = 8 << 20;
constexpr qint64 kChunk = 256 * 1024;
constexpr qint64 kCopyChunk = 1 << 20;
// Within what static servers accept in one header line.
constexpr int kMaxRangesPerRequest = 64;
constexpr qsizetype kMaxRangeHeader = 3000;
// The boundary lines and part headers between two parts.
constexpr qsizetype kMaxPartHeaders = 8192;
// What may follow the closing boundary (nothing, from a real server).
constexpr qsizetype kMaxEpilogue = 4096;

// Writes buffers to a file on a thread of its own, so that the hashing and
// the disk work at the same time; whoever pushes waits while much is queued.
class FileSink {
public:
    explicit FileSink(QFile& out) : out_(out), thread_([this] { run(); }) {}
    ~FileSink() {
        stop();
        thread_.join();
    }
    // A buffer of `size` bytes to fill: one already written when there is one.
    QByteArray buffer(qint64 size) { return spares_.take(size); }
    // False once writing failed or stopped.
    bool push(QByteArray bytes) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return stopping_ || failed_ || queued_ < kMaxPending; });
        if (stopping_ || failed_) return false;
        queued_ += bytes.size();
        queue_.push_back(std::move(bytes));
        wake_.notify_one();
        return true;
    }
    // Waits for every byte to be written; false when one was not.
    bool finish() {
        std::unique_lock lock(mutex_);
        finishing_ = true;
        wake_.notify_one();
        room_.wait(lock, [this] { return done_; });
        return !failed_ && !stopping_;
    }
    void stop() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
        wake_.notify_all();
        room_.notify_all();
    }
    bool failed() const {
        std::lock_guard lock(mutex_);
        return failed_;
    }
    QString error() const {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    void run() {
#if defined(Q_OS_LINUX)
        // Behind the window's thread when both want a core, as a download's writer is.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
#endif
        for (;;) {
            QByteArray bytes;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || finishing_ || !queue_.empty(); });
                if (stopping_ || queue_.empty()) {
                    done_ = true;
                    room_.notify_all();
                    return;
                }
                bytes = std::move(queue_.front());
                queue_.pop_front();
            }
            const qint64 size = bytes.size();
            const bool written = out_.write(bytes) == size;
            if (written) spares_.give(std::move(bytes));
            std::lock_guard lock(mutex_);
            queued_ -= size;
            if (!written) {
                failed_ = true;
                error_ = out_.errorString();
                done_ = true;
                room_.notify_all();
                return;
            }
            room_.notify_all();
        }
    }

    QFile& out_;
    mutable std::mutex mutex_;
    std::condition_variable wake_, room_;
    std::deque<QByteArray> queue_;
    SpareBuffers spares_;
    qint64 queued_ = 0;
    bool finishing_ = false, stopping_ = false, failed_ = false, done_ = false;
    QString error_;
    std::thread thread_;
};

// Builds the new file on a thread of its own, in order: stretches copied
// from the local file and bytes fetched, all hashed as they are written.
class DeltaWriter : public QObject {
    Q_OBJECT
public:
    DeltaWriter(QFile& out, const QString& localPath) : sink_(out), local_(localPath) {
        if (!local_.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw FileSystemError("cannot open " + localPath.toStdString() + ": " + local_.errorString().toStdString());
        localSize_ = local_.size();
        thread_ = std::thread([this] { run(); });
    }
    ~DeltaWriter() override {
        stop();
        thread_.join();
    }

    void copy(int64_t source, int64_t length) { push(Op{source, length, {}}); }
    void append(QByteArray bytes) {
        const int64_t size = bytes.size();
        push(Op{-1, size, std::move(bytes)});
    }
    qint64 pending() const {
        std::lock_guard lock(mutex_);
        return pending_;
    }
    void finish() {
        {
            std::lock_guard lock(mutex_);
            finishing_ = true;
        }
        wake_.notify_one();
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            queue_.clear();
        }
        wake_.notify_one();
        sink_.stop();
    }
    // Stops at once, as a failure, and says so to whoever waits.
    void cancel() {
        stop();
        failed_ = true;
        post([this] { emit progressed(); });
        postDrained();
    }
    // Once drained: the digest of everything written, or why writing stopped.
    const QString& digest() const { return digest_; }
    const QString& error() const { return error_; }
    bool failed() const { return failed_.load(); }

signals:
    // Fetched bytes were written (or the writer failed): room for more.
    void progressed();
    // After finish(): everything is written, or the writer failed.
    void drained();

private:
    struct Op {
        int64_t source;  // -1: data
        int64_t length;
        QByteArray data;
    };

    void push(Op op) {
        {
            std::lock_guard lock(mutex_);
            if (op.source < 0) pending_ += op.length;
            queue_.push_back(std::move(op));
        }
        wake_.notify_one();
    }
    template <class F>
    void post(F&& f) {
        QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::QueuedConnection);
    }
    // drained is awaited, and an awaited signal must come once: each
    // emission queues a resumption of whoever awaited it.
    void postDrained() {
        if (drainedPosted_.exchange(true)) return;
        post([this] { emit drained(); });
    }
    bool stopping() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }
    // Hashed here, written by the sink.
    bool write(QByteArray bytes) {
        hash_.update(bytes);
        return sink_.push(std::move(bytes));
    }
    // Why writing stopped: the sink's error, or nothing when it was told to stop.
    void sinkStopped() {
        if (sink_.failed()) fail(sink_.error());
    }
    void fail(QString why) {
        error_ = std::move(why);
        failed_ = true;
        post([this] { emit progressed(); });
        postDrained();
    }
    void run() {
        for (;;) {
            Op op;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || finishing_ || !queue_.empty(); });
                if (stopping_) return;
                if (queue_.empty()) {
                    lock.unlock();
                    if (!sink_.finish()) return sinkStopped();
                    digest_ = hash_.finalHex();
                    postDrained();
                    return;
                }
                op = std::move(queue_.front());
                queue_.pop_front();
            }
            if (op.source < 0) {
                if (!write(std::move(op.data))) return sinkStopped();
                {
                    std::lock_guard lock(mutex_);
                    pending_ -= op.length;
                }
                post([this] { emit progressed(); });
                continue;
            }
            for (int64_t done = 0; done < op.length;) {
                if (stopping()) return;
                const int64_t n = std::min<int64_t>(kCopyChunk, op.length - done);
                const int64_t at = op.source + done;
                // Past the local file's end a find read zeros.
                const int64_t fromFile = std::clamp<int64_t>(localSize_ - at, 0, n);
                QByteArray buffer = sink_.buffer(n);
                if (fromFile > 0) {
                    if (!local_.seek(at)) return fail(local_.errorString());
                    int64_t got = 0;
                    while (got < fromFile) {
                        const qint64 r = local_.read(buffer.data() + got, fromFile - got);
                        if (r <= 0) return fail(QStringLiteral("the installed file changed while it was read"));
                        got += r;
                    }
                }
                std::fill(buffer.begin() + fromFile, buffer.begin() + n, '\0');
                if (!write(std::move(buffer))) return sinkStopped();
                done += n;
            }
        }
    }

    FileSink sink_;
    QFile local_;
    int64_t localSize_ = 0;
    Sha256 hash_;
    QString digest_;
    QString error_;
    std::atomic<bool> failed_{false};
    std::atomic<bool> drainedPosted_{false};
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Op> queue_;
    qint64 pending_ = 0;
    bool finishing_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// What a cancellation reaches: the request in flight and the scan.
struct Shared {
    std::atomic<bool> cancelled{false};
    QPointer<QNetworkReply> reply;
    QPointer<DeltaWriter> writer;
};

DownloadError cancelledError() { return DownloadError(DownloadError::Kind::cancelled, {}); }

// The plan and how far the writer has been told.
struct Assembly {
    std::vector<DeltaSegment> plan;
    size_t next = 0;  // the first segment not handed to the writer
    DeltaWriter* writer = nullptr;
    int64_t fetched = 0;
    std::function<void(int64_t)> onFetched;

    // Hands over the copies that come before segment `index`.
    void copyUpTo(size_t index) {
        for (; next < index; ++next) {
            const DeltaSegment& s = plan[next];
            if (!s.fetched()) writer->copy(s.source, s.length);
        }
    }
    void received(QByteArray bytes) {
        fetched += bytes.size();
        writer->append(std::move(bytes));
        if (onFetched) onFetched(fetched);
    }
};

// "bytes 100-999/1000"
struct ContentRange {
    int64_t first = 0, last = 0, total = 0;
};
std::optional<ContentRange> parseContentRange(const QByteArray& value) {
    static const QRegularExpression form(QStringLiteral("^\\s*bytes\\s+(\\d{1,18})-(\\d{1,18})/(\\d{1,18})\\s*$"));
    const auto match = form.match(QString::fromLatin1(value));
    if (!match.hasMatch()) return std::nullopt;
    return ContentRange{match.captured(1).toLongLong(), match.captured(2).toLongLong(), match.captured(3).toLongLong()};
}

// One request for some of the missing ranges, read as it arrives: a single
// part (206 with Content-Range) or multipart/byteranges, each part exactly
// the range asked for, in order.
class RangeRequest {
public:
    RangeRequest(QNetworkReply& reply, ReplyGuard& guard, Assembly& assembly, std::vector<size_t> parts,
                 int64_t fileSize)
        : reply_(reply), guard_(guard), a_(assembly), parts_(std::move(parts)), fileSize_(fileSize) {}

    // The most an answer with these parts can be: the ranges, the boundary
    // lines and headers around each part, and a short epilogue.
    static qint64 mostBytes(const Assembly& assembly, const std::vector<size_t>& parts) {
        qint64 asked = 0;
        for (const size_t part : parts) asked += assembly.plan[part].length;
        return asked + static_cast<qint64>(parts.size() + 1) * kMaxPartHeaders + kMaxEpilogue;
    }

    void drain() {
        if (!why_.isEmpty() || guard_.breach() != ReplyGuard::Breach::none) return;
        if (a_.writer->failed()) return fail(QStringLiteral("writing failed"));
        if (!headersRead_) {
            if (reply_.attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull()) return;
            headersRead_ = true;
            readHeaders();
            if (!why_.isEmpty()) return;
        }
        // Until a read finds nothing: that read lets Qt fill its buffer again.
        while (a_.writer->pending() < kMaxPending) {
            const QByteArray chunk = reply_.read(kChunk);
            if (chunk.isEmpty()) break;
            read_ += chunk.size();
            guard_.setReceived(read_);
            if (guard_.breach() != ReplyGuard::Breach::none) return;
            feed(chunk);
            if (!why_.isEmpty()) return;
        }
    }
    const QString& failure() const { return why_; }
    bool waiting() const { return why_.isEmpty() && reply_.bytesAvailable() > 0; }
    // Parts received whole.
    size_t completed() const { return completed_; }
    bool single() const { return !multipart_; }

private:
    void fail(QString why) {
        why_ = std::move(why);
        reply_.abort();
    }
    bool expected(const ContentRange& range) const {
        if (completed_ >= parts_.size()) return false;
        const DeltaSegment& s = a_.plan[parts_[completed_]];
        return range.first == s.offset && range.last == s.offset + s.length - 1 && range.total == fileSize_;
    }
    void startPart() {
        a_.copyUpTo(parts_[completed_]);
        a_.next = parts_[completed_] + 1;
        remaining_ = a_.plan[parts_[completed_]].length;
    }
    void readHeaders() {
        const int status = reply_.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 200) return fail(QStringLiteral("the server sends whole files, not ranges"));
        if (status != 206) return fail(QStringLiteral("HTTP %1 for ranges").arg(status));
        const QByteArray encoding = reply_.rawHeader("Content-Encoding").trimmed().toLower();
        if (!encoding.isEmpty() && encoding != "identity") return fail(QStringLiteral("an encoded answer"));
        const QByteArray type = reply_.rawHeader("Content-Type");
        if (type.trimmed().toLower().startsWith("multipart/byteranges")) {
            static const QRegularExpression boundary(QStringLiteral(";\\s*boundary=\"?([^\";\\s]{1,70})\"?"),
                                                     QRegularExpression::CaseInsensitiveOption);
            const auto match = boundary.match(QString::fromLatin1(type));
            if (!match.hasMatch()) return fail(QStringLiteral("a multipart answer without a boundary"));
            delimiter_ = "--" + match.captured(1).toLatin1();
            multipart_ = true;
            return;
        }
        const auto range = parseContentRange(reply_.rawHeader("Content-Range"));
        if (!range || !expected(*range)) return fail(QStringLiteral("a range that was not asked for"));
        startPart();
    }
    void feed(const QByteArray& chunk) {
        QByteArrayView rest(chunk);
        while (!rest.isEmpty()) {
            if (remaining_ > 0) {
                const qsizetype n = static_cast<qsizetype>(std::min<int64_t>(remaining_, rest.size()));
                a_.received(rest.first(n).toByteArray());
                rest = rest.sliced(n);
                remaining_ -= n;
                if (remaining_ == 0) ++completed_;
                continue;
            }
            if (closed_) return epilogue(rest.size());
            if (!multipart_) return fail(QStringLiteral("more bytes than asked for"));
            between_ += rest;
            rest = {};
            const std::optional<qsizetype> body = partHeaders();
            if (!why_.isEmpty()) return;
            if (!body) {
                if (between_.size() > kMaxPartHeaders) return fail(QStringLiteral("part headers too long"));
                return;
            }
            const QByteArray data = between_.mid(*body);
            between_.clear();
            feed(data);
            return;
        }
    }
    // Bytes after the closing boundary: ignored, up to a few.
    void epilogue(qsizetype bytes) {
        epilogue_ += bytes;
        if (epilogue_ > kMaxEpilogue) fail(QStringLiteral("an answer that goes on past its last part"));
    }
    // Reads the delimiter and headers of the next part from between_: where
    // its data starts, or nothing while they are incomplete.
    std::optional<qsizetype> partHeaders() {
        const qsizetype at = between_.indexOf(delimiter_);
        if (at < 0) return std::nullopt;
        const qsizetype after = at + delimiter_.size();
        if (between_.size() < after + 2) return std::nullopt;
        if (between_.mid(after, 2) == "--") {
            closed_ = true;
            const qsizetype rest = between_.size() - (after + 2);
            between_.clear();
            if (completed_ != parts_.size()) fail(QStringLiteral("fewer parts than asked for"));
            else epilogue(rest);
            return std::nullopt;
        }
        const qsizetype end = between_.indexOf("\r\n\r\n", after);
        if (end < 0) return std::nullopt;
        std::optional<ContentRange> range;
        for (const QByteArray& line : between_.mid(after, end - after).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "content-range")
                range = parseContentRange(line.mid(colon + 1).trimmed());
        }
        if (!range || !expected(*range)) {
            fail(QStringLiteral("a part that was not asked for"));
            return std::nullopt;
        }
        startPart();
        return end + 4;
    }

    QNetworkReply& reply_;
    ReplyGuard& guard_;
    Assembly& a_;
    std::vector<size_t> parts_;
    int64_t fileSize_;
    qint64 read_ = 0;
    qint64 epilogue_ = 0;
    bool headersRead_ = false;
    bool multipart_ = false;
    bool closed_ = false;
    QByteArray delimiter_;
    QByteArray between_;
    size_t completed_ = 0;
    int64_t remaining_ = 0;
    QString why_;
};

QNetworkRequest requestFor(const QUrl& url, std::chrono::milliseconds receiveTimeout) {
    QNetworkRequest request(url);
    request.setTransferTimeout(static_cast<int>(receiveTimeout.count()));
    // Ranges of the file as it is stored, not of a compressed form.
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

// Why a reply failed, in words fit for a log: addresses without their query.
std::string problemOf(QNetworkReply& reply) {
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300) return QStringLiteral("HTTP %1 from %2").arg(status).arg(urlForLog(reply.url())).toStdString();
    return withoutQueries(reply.errorString()).toStdString();
}

QCoro::Task<QByteArray> fetchMap(QNetworkAccessManager& network, QUrl url, int64_t limit, MinimumRate rate,
                                 std::shared_ptr<Shared> shared, Assembly& assembly,
                                 std::chrono::milliseconds receiveTimeout) {
    // Deleted on the event loop: this may end inside the reply's own signal.
    const ReplyPtr reply(network.get(requestFor(url, receiveTimeout)));
    shared->reply = reply.get();
    // An error page is not worth reading; stopped once Qt is done with its
    // headers (an abort inside their signal is an error reported twice).
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [r = reply.get()] {
        if (r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400)
            QMetaObject::invokeMethod(r, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    const BoundedBody body = co_await readBounded(
        reply.get(), ReplyBudget{.maxBytes = limit, .minBytesPerWindow = rate.bytes, .rateWindow = rate.window});
    shared->reply = nullptr;
    reply->disconnect();
    if (shared->cancelled) throw cancelledError();
    if (body.breach == ReplyGuard::Breach::tooLarge)
        throw DeltaUnavailable("the block map is larger than any map of this release");
    if (body.breach == ReplyGuard::Breach::tooSlow) throw DeltaUnavailable("the block map comes too slowly");
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200)
        throw DeltaUnavailable("no block map: " + problemOf(*reply));
    assembly.fetched += body.bytes.size();
    if (assembly.onFetched) assembly.onFetched(assembly.fetched);
    co_return body.bytes;
}

// The map read and the local file scanned, or why the map is of no use.
struct Scanned {
    std::shared_ptr<const BlockMap> map;
    std::vector<int64_t> found;
    std::string problem;
};

struct ClearHandler {
    std::shared_ptr<CancelToken> token;
    ~ClearHandler() { token->setHandler({}); }
};

}  // namespace

QCoro::Task<DeltaOutcome> fetchDelta(QNetworkAccessManager& network, QString url, DeltaSource source, int64_t size,
                                     QFile& out, std::shared_ptr<CancelToken> token,
                                     std::function<void(int64_t)> onFetched,
                                     std::chrono::milliseconds receiveTimeout, MinimumRate rate) {
    if (size <= 0) throw DeltaUnavailable("the release gives no size");
    const QUrl mapUrl(source.blockMapUrl, QUrl::StrictMode);
    if (!mapUrl.isValid() || (mapUrl.scheme() != QLatin1String("http") && mapUrl.scheme() != QLatin1String("https")))
        throw DeltaUnavailable("the block map's address is not an http(s) URL");
    const QUrl fileUrl(url);
    if (!QFileInfo(source.localPath).isFile()) throw DeltaUnavailable("no installed file to take blocks from");
    if (!token) token = std::make_shared<CancelToken>();
    if (token->isCancelled()) throw cancelledError();

    auto shared = std::make_shared<Shared>();
    token->setHandler([shared] {
        shared->cancelled = true;
        if (shared->reply) shared->reply->abort();
        if (shared->writer) shared->writer->cancel();
    });
    ClearHandler clear{token};

    Assembly assembly;
    assembly.onFetched = std::move(onFetched);
    const QByteArray mapBytes =
        co_await fetchMap(network, mapUrl, BlockMap::maxEncodedSize(size), rate, shared, assembly, receiveTimeout);
    if (source.blockMapSha256) {
        Sha256 digest;
        digest.update(mapBytes);
        if (digest.finalHex() != source.blockMapSha256->trimmed().toLower())
            throw DeltaUnavailable("the block map is not the one the catalog names");
    }
    // Read and summed off the event loop: a large map or file takes a while.
    const auto scanStart = std::chrono::steady_clock::now();
    auto scan = [bytes = mapBytes, size, path = source.localPath, shared] {
        Scanned out;
        try {
            out.map = std::make_shared<const BlockMap>(BlockMap::decode(bytes));
        } catch (const BlockMapError& e) {
            out.problem = e.what();
            return out;
        }
        if (out.map->fileSize != size) {
            out.problem = "the block map is of a file of another size";
            return out;
        }
        try {
            out.found = findBlocks(*out.map, path, &shared->cancelled);
        } catch (const BlockMapError& e) {
            out.problem = e.what();
        }
        return out;
    };
    const Scanned scanned = co_await onWorker(std::move(scan));
    if (shared->cancelled) throw cancelledError();
    if (!scanned.problem.empty()) throw DeltaUnavailable(scanned.problem);
    const BlockMap& map = *scanned.map;
    const std::vector<int64_t>& found = scanned.found;
    assembly.plan = planDelta(map, found);
    const auto assemblyStart = std::chrono::steady_clock::now();

    std::vector<size_t> missing;
    for (size_t i = 0; i < assembly.plan.size(); ++i)
        if (assembly.plan[i].fetched()) missing.push_back(i);

    DeltaWriter writer(out, source.localPath);
    assembly.writer = &writer;
    shared->writer = &writer;
    bool severalPerRequest = true;
    for (size_t m = 0; m < missing.size();) {
        std::vector<size_t> parts;
        QByteArray header = "bytes=";
        while (m + parts.size() < missing.size() && (parts.empty() || severalPerRequest) &&
               static_cast<int>(parts.size()) < kMaxRangesPerRequest) {
            const DeltaSegment& s = assembly.plan[missing[m + parts.size()]];
            const QByteArray range = QByteArray::number(s.offset) + '-' + QByteArray::number(s.offset + s.length - 1);
            if (!parts.empty() && header.size() + 1 + range.size() > kMaxRangeHeader) break;
            header += (parts.empty() ? QByteArray() : QByteArray(",")) + range;
            parts.push_back(missing[m + parts.size()]);
        }
        QNetworkRequest request = requestFor(fileUrl, receiveTimeout);
        request.setRawHeader("Range", header);
        const ReplyPtr reply(network.get(request));
        shared->reply = reply.get();
        // Its cap also sets the read buffer that keeps Qt from queueing without bound.
        auto* guard = new ReplyGuard(reply.get(), ReplyBudget{.maxBytes = RangeRequest::mostBytes(assembly, parts),
                                                              .minBytesPerWindow = rate.bytes,
                                                              .rateWindow = rate.window});
        RangeRequest run(*reply, *guard, assembly, parts, size);
        QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [&run] { run.drain(); });
        QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&run] { run.drain(); });
        QObject::connect(&writer, &DeltaWriter::progressed, reply.get(), [&run] { run.drain(); });
        co_await qCoro(reply.get()).waitForFinished();
        run.drain();
        // What the reply still holds goes as the writer makes room (a signal
        // emitted per write is not awaited: each emission would queue a resumption).
        while (run.waiting() && !shared->cancelled) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
            run.drain();
        }
        shared->reply = nullptr;
        // The reply outlives this turn (it goes on the event loop); run does not.
        reply->disconnect();
        QObject::disconnect(&writer, nullptr, reply.get(), nullptr);
        if (shared->cancelled) throw cancelledError();
        if (!run.failure().isEmpty()) throw DeltaUnavailable(run.failure().toStdString());
        if (guard->breach() == ReplyGuard::Breach::tooSlow)
            throw DeltaUnavailable("the server sends ranges too slowly");
        if (guard->breach() == ReplyGuard::Breach::tooLarge)
            throw DeltaUnavailable("an answer that goes on past the ranges asked for");
        if (reply->error() != QNetworkReply::NoError)
            throw DeltaUnavailable("a range request failed: " + problemOf(*reply));
        // A server that answers a list of ranges with the first one alone is
        // asked for the others one at a time.
        if (run.single() && parts.size() > 1 && run.completed() == 1) {
            severalPerRequest = false;
            m += 1;
            continue;
        }
        if (run.completed() != parts.size()) throw DeltaUnavailable("an answer ended before its ranges did");
        m += parts.size();
    }
    assembly.copyUpTo(assembly.plan.size());
    writer.finish();
    co_await qCoro(&writer, &DeltaWriter::drained);
    if (shared->cancelled) throw cancelledError();
    if (writer.failed()) throw FileSystemError("cannot write the update: " + writer.error().toStdString());

    DeltaOutcome outcome;
    outcome.sha256 = writer.digest();
    outcome.fetched = assembly.fetched;
    outcome.scan = std::chrono::duration_cast<std::chrono::milliseconds>(assemblyStart - scanStart);
    outcome.assembly =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - assemblyStart);
    for (const DeltaSegment& s : assembly.plan)
        if (!s.fetched()) outcome.copied += s.length;
    co_return outcome;
}

}  // namespace ostrel

#include "delta_fetch.moc"
