#include "delta_fetch.h"

#include <atomic>
#include <vector>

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
// Within what static servers accept in one header line.
constexpr int kMaxRangesPerRequest = 64;
constexpr qsizetype kMaxRangeHeader = 3000;
// The boundary lines and part headers between two parts.
constexpr qsizetype kMaxPartHeaders = 8192;
// What may follow the closing boundary (nothing, from a real server).
constexpr qsizetype kMaxEpilogue = 4096;

// What a cancellation reaches: the request in flight and the scan.
struct Shared {
    std::atomic<bool> cancelled{false};
    QPointer<QNetworkReply> reply;
    QPointer<ChunkWriter> writer;
};

DownloadError cancelledError() { return DownloadError(DownloadError::Kind::cancelled, {}); }

// The plan and how far the writer has been told.
struct Assembly {
    std::vector<DeltaSegment> plan;
    size_t next = 0;  // the first segment not handed to the writer
    ChunkWriter* writer = nullptr;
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
        writer->enqueue(std::move(bytes));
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
        if (a_.writer->hasFailed()) return fail(QStringLiteral("writing failed"));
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
    std::chrono::steady_clock::time_point started;  // when the scan began
};

struct ClearHandler {
    std::shared_ptr<CancelToken> token;
    ~ClearHandler() { token->setHandler({}); }
};

// What every request of one update shares.
struct DeltaRequests {
    QNetworkAccessManager& network;
    QUrl fileUrl;
    int64_t size;
    std::shared_ptr<Shared> shared;
    std::chrono::milliseconds receiveTimeout;
    MinimumRate rate;
};

// The block map, the one the catalog names, and the blocks of it the local
// file has; anything that makes the map of no use raises DeltaUnavailable.
QCoro::Task<Scanned> mapAndScan(const DeltaRequests& r, QUrl mapUrl, DeltaSource source, Assembly& assembly) {
    const QByteArray mapBytes = co_await fetchMap(r.network, mapUrl, BlockMap::maxEncodedSize(r.size), r.rate, r.shared,
                                                  assembly, r.receiveTimeout);
    if (source.blockMapSha256) {
        Sha256 digest;
        digest.update(mapBytes);
        if (digest.finalHex() != source.blockMapSha256->trimmed().toLower())
            throw DeltaUnavailable("the block map is not the one the catalog names");
    }
    // Read and summed off the event loop: a large map or file takes a while.
    const auto started = std::chrono::steady_clock::now();
    auto scan = [bytes = mapBytes, size = r.size, path = source.localPath, shared = r.shared] {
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
    Scanned scanned = co_await onWorker(std::move(scan));
    scanned.started = started;
    if (r.shared->cancelled) throw cancelledError();
    if (!scanned.problem.empty()) throw DeltaUnavailable(scanned.problem);
    co_return scanned;
}

// The missing segments one request asks for, from missing[first] on: as many
// as a header holds (one when the server takes one at a time), and the header.
std::vector<size_t> nextParts(const Assembly& assembly, const std::vector<size_t>& missing, size_t first,
                              bool severalPerRequest, QByteArray& header) {
    std::vector<size_t> parts;
    header = "bytes=";
    while (first + parts.size() < missing.size() && (parts.empty() || severalPerRequest) &&
           static_cast<int>(parts.size()) < kMaxRangesPerRequest) {
        const DeltaSegment& s = assembly.plan[missing[first + parts.size()]];
        const QByteArray range = QByteArray::number(s.offset) + '-' + QByteArray::number(s.offset + s.length - 1);
        if (!parts.empty() && header.size() + 1 + range.size() > kMaxRangeHeader) break;
        header += (parts.empty() ? QByteArray() : QByteArray(",")) + range;
        parts.push_back(missing[first + parts.size()]);
    }
    return parts;
}

// How one request for some parts ended.
struct PartsReceived {
    size_t completed = 0;
    bool single = false;  // answered with a single part, not multipart
};

// One request for parts, read into the writer as it arrives; anything but
// parts received in order raises.
QCoro::Task<PartsReceived> requestParts(const DeltaRequests& r, Assembly& assembly, ChunkWriter& writer,
                                        std::vector<size_t> parts, QByteArray header) {
    QNetworkRequest request = requestFor(r.fileUrl, r.receiveTimeout);
    request.setRawHeader("Range", header);
    const ReplyPtr reply(r.network.get(request));
    r.shared->reply = reply.get();
    // Its cap also sets the read buffer that keeps Qt from queueing without bound.
    auto* guard = new ReplyGuard(reply.get(), ReplyBudget{.maxBytes = RangeRequest::mostBytes(assembly, parts),
                                                          .minBytesPerWindow = r.rate.bytes,
                                                          .rateWindow = r.rate.window});
    RangeRequest run(*reply, *guard, assembly, parts, r.size);
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [&run] { run.drain(); });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&run] { run.drain(); });
    QObject::connect(&writer, &ChunkWriter::written, reply.get(), [&run] { run.drain(); });
    QObject::connect(&writer, &ChunkWriter::failed, reply.get(), [&run] { run.drain(); });
    co_await qCoro(reply.get()).waitForFinished();
    run.drain();
    // What the reply still holds goes as the writer makes room (a signal
    // emitted per write is not awaited: each emission would queue a resumption).
    while (run.waiting() && !r.shared->cancelled) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        run.drain();
    }
    r.shared->reply = nullptr;
    // The reply outlives this turn (it goes on the event loop); run does not.
    reply->disconnect();
    QObject::disconnect(&writer, nullptr, reply.get(), nullptr);
    if (r.shared->cancelled) throw cancelledError();
    if (!run.failure().isEmpty()) throw DeltaUnavailable(run.failure().toStdString());
    if (guard->breach() == ReplyGuard::Breach::tooSlow) throw DeltaUnavailable("the server sends ranges too slowly");
    if (guard->breach() == ReplyGuard::Breach::tooLarge)
        throw DeltaUnavailable("an answer that goes on past the ranges asked for");
    if (reply->error() != QNetworkReply::NoError)
        throw DeltaUnavailable("a range request failed: " + problemOf(*reply));
    co_return PartsReceived{run.completed(), run.single()};
}

void refuseUnusableSource(const DeltaSource& source, int64_t size, const QUrl& mapUrl) {
    if (size <= 0) throw DeltaUnavailable("the release gives no size");
    if (!mapUrl.isValid() || (mapUrl.scheme() != QLatin1String("http") && mapUrl.scheme() != QLatin1String("https")))
        throw DeltaUnavailable("the block map's address is not an http(s) URL");
    if (!QFileInfo(source.localPath).isFile()) throw DeltaUnavailable("no installed file to take blocks from");
}

}  // namespace

QCoro::Task<DeltaOutcome> fetchDelta(QNetworkAccessManager& network, QString url, DeltaSource source, int64_t size,
                                     QFile& out, std::shared_ptr<CancelToken> token,
                                     std::function<void(int64_t)> onFetched,
                                     std::chrono::milliseconds receiveTimeout, MinimumRate rate) {
    const QUrl mapUrl(source.blockMapUrl, QUrl::StrictMode);
    refuseUnusableSource(source, size, mapUrl);
    if (!token) token = std::make_shared<CancelToken>();
    if (token->isCancelled()) throw cancelledError();

    auto shared = std::make_shared<Shared>();
    token->setHandler([shared] {
        shared->cancelled = true;
        if (shared->reply) shared->reply->abort();
        if (shared->writer) shared->writer->cancel();
    });
    ClearHandler clear{token};
    const DeltaRequests requests{network, QUrl(url), size, shared, receiveTimeout, rate};

    Assembly assembly;
    assembly.onFetched = std::move(onFetched);
    const Scanned scanned = co_await mapAndScan(requests, mapUrl, source, assembly);
    assembly.plan = planDelta(*scanned.map, scanned.found);
    const auto assemblyStart = std::chrono::steady_clock::now();

    std::vector<size_t> missing;
    for (size_t i = 0; i < assembly.plan.size(); ++i)
        if (assembly.plan[i].fetched()) missing.push_back(i);

    ChunkWriter writer(out, source.localPath);
    assembly.writer = &writer;
    shared->writer = &writer;
    bool severalPerRequest = true;
    for (size_t m = 0; m < missing.size();) {
        QByteArray header;
        const std::vector<size_t> parts = nextParts(assembly, missing, m, severalPerRequest, header);
        const PartsReceived got = co_await requestParts(requests, assembly, writer, parts, header);
        // A server that answers a list of ranges with the first one alone is
        // asked for the others one at a time.
        if (got.single && parts.size() > 1 && got.completed == 1) {
            severalPerRequest = false;
            m += 1;
            continue;
        }
        if (got.completed != parts.size()) throw DeltaUnavailable("an answer ended before its ranges did");
        m += parts.size();
    }
    assembly.copyUpTo(assembly.plan.size());
    writer.finish();
    co_await qCoro(&writer, &ChunkWriter::drained);
    if (shared->cancelled) throw cancelledError();
    if (writer.hasFailed()) throw FileSystemError("cannot write the update: " + writer.error().toStdString());

    DeltaOutcome outcome;
    outcome.sha256 = writer.digest();
    outcome.fetched = assembly.fetched;
    outcome.scan = std::chrono::duration_cast<std::chrono::milliseconds>(assemblyStart - scanned.started);
    outcome.assembly =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - assemblyStart);
    for (const DeltaSegment& s : assembly.plan)
        if (!s.fetched()) outcome.copied += s.length;
    co_return outcome;
}

}  // namespace ostrel

