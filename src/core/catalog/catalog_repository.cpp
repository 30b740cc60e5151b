/*
 * Loads the catalog from the packaged asset or from the network, with a disk cache behind the
 * network. A remote load fetches the document, then its signature, checks and parses them, refuses
 * an edition older than the cached one, and writes the cache last. Any failure on that way, save
 * the repository's own destruction, leads to the cached copy, which is verified again as it is
 * read. Requests go through get(), which applies the size and time limits and sorts failures into
 * server errors and connection errors. lastOrigin_ records where the last successful load came
 * from.
 */
#include "catalog_repository.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <qcoro/qcoronetworkreply.h>

#include "core/common/files.h"
#include "core/common/log.h"
#include "core/common/network_proxy.h"
#include "core/common/service_url.h"
#include "core/common/transfer.h"

namespace ostrel {

const Provider<CatalogSource> catalogSourceProvider("catalogSourceProvider",
                                                    [](Ref&) { return defaultCatalogSource(); });

const Provider<std::shared_ptr<CatalogRepository>> catalogRepositoryProvider(
    "catalogRepositoryProvider", [](Ref&) { return std::make_shared<CatalogRepository>(); });

// Both dependencies are taken with watch, so replacing the repository or the source loads the
// catalog again.
const FutureProvider<Catalog> catalogProvider("catalogProvider", [](Ref& ref) {
    auto repository = ref.watch(catalogRepositoryProvider);
    return repository->load(ref.watch(catalogSourceProvider));
});

namespace {
const QString kEmptyCatalog = QStringLiteral("Каталог порожній або недоступний");

// The remote side answered, but its answer is refused: a bad status, a broken limit, a signature
// or age that does not pass. Such a load does not count as having no connection.
class CatalogHttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The request never got a whole answer: no connection, a reset, silence.
class CatalogTransportError : public CatalogHttpError {
public:
    using CatalogHttpError::CatalogHttpError;
};

const char* const kNoUsableKey = "no usable catalog key is configured";

// "16 MiB", "64 KiB", "100 bytes".
std::string sizeText(qint64 bytes) {
    // A larger unit is used just when it divides evenly, so no limit is rounded in an error:
    // 1572864 becomes "1536 KiB" and 1536 stays "1536 bytes".
    if (bytes >= (1 << 20) && bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// The repository went away mid-load: nothing of it may be touched any more.
class LoadAbandoned : public std::runtime_error {
public:
    // Kept apart from CatalogHttpError so load() can tell it from failures that the cache may
    // answer.
    LoadAbandoned() : std::runtime_error("the catalog repository went away during the load") {}
};
}  // namespace

CatalogSource defaultCatalogSource() { return RemoteCatalog{catalogUrl()}; }

CatalogRepository::CatalogRepository(CacheDirFn cacheDir, std::chrono::milliseconds receiveTimeout,
                                     CatalogTrust trust, CatalogBudgets budgets)
    : cacheDir_(std::move(cacheDir)), receiveTimeout_(receiveTimeout), trust_(std::move(trust)), budgets_(budgets) {
    // A reply is held by the ReplyPtr in get(), which still reads its status and error after it
    // has finished, so the manager must not delete it.
    network_.setAutoDeleteReplies(false);
    followTheUsersProxy(network_);
}

CatalogRepository::~CatalogRepository() {
    // Set before the aborts, because abort() emits finished at once and can resume a waiting load
    // inside this destructor; that load must find the flag already up. The loop runs over a copy,
    // so a change to inFlight_ meanwhile cannot upset it.
    destroying_ = true;
    for (const QPointer<QNetworkReply>& reply : QList(inFlight_)) {
        if (reply) reply->abort();
    }
}

QCoro::Task<QString> CatalogRepository::defaultCacheDir() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                        QStringLiteral("/OstrelCentre/cache");
    ensureDirectory(dir);
    co_return dir;
}

QCoro::Task<QString> CatalogRepository::cacheFile() {
    // The folder is asked for on every call, so nothing here remembers a path between loads.
    const QString dir = co_await cacheDir_();
    co_return dir + QStringLiteral("/catalog.cache.json");
}

Catalog CatalogRepository::parse(const QByteArray& text) {
    return Catalog::fromJsonText(std::string_view(text.constData(), static_cast<size_t>(text.size())));
}

QCoro::Task<Catalog> CatalogRepository::load(CatalogSource source) {
    // The packaged catalog takes no signature check and leaves the cache alone. With no fallback
    // behind it, a missing or broken asset throws straight to the caller.
    if (std::holds_alternative<AssetCatalog>(source)) {
        QFile asset(QStringLiteral(":/catalog/catalog.json"));
        if (!asset.open(QIODevice::ReadOnly)) throw std::runtime_error("catalog asset catalog/catalog.json is missing");
        Catalog catalog = parse(asset.readAll());
        lastOrigin_ = CatalogOrigin{CatalogOrigin::Kind::packaged, std::nullopt, false};
        co_return catalog;
    }

    // The error is carried out of the handlers because C++ does not allow co_await inside a catch
    // block, and reading the cache needs it.
    std::exception_ptr remoteError;
    bool noConnection = false;
    try {
        const QUrl url = std::get<RemoteCatalog>(source).url;
        // Nothing could verify what the server sends.
        if (trust_.checksSignatures() && trust_.keys.empty())
            throw CatalogHttpError(std::string(kNoUsableKey) + ": every remote catalog is refused");
        const QByteArray body = co_await fetch(url);
        QByteArray signature;
        if (trust_.checksSignatures()) {
            signature = co_await fetchSignature(url);
            // Checked before parsing, so with checks on, bytes that fail verification never reach
            // the parser.
            checkSignature(body, signature);
        }
        Catalog catalog = parse(body);
        // Has to come before writeCache(): afterwards the cache would hold this very edition and
        // the comparison would always pass.
        if (trust_.checksSignatures()) co_await refuseOlderThanCache(catalog.updatedAt);
        // Stores the bytes as received, not the catalog written out again, since the signature
        // covers exactly those bytes.
        co_await writeCache(body, signature);
        lastOrigin_ = CatalogOrigin{};
        co_return catalog;
    } catch (const LoadAbandoned&) {
        // Must leave before the fallback below, which would use cacheDir_ and trust_ of an object
        // being destroyed.
        throw;
    } catch (const CatalogTransportError&) {
        // This handler stands before the general one so that noConnection is set for transport
        // failures alone; an HTTP 503 or a bad signature takes the other branch.
        remoteError = std::current_exception();
        noConnection = true;
    } catch (...) {
        remoteError = std::current_exception();
    }

    std::optional<Catalog> cached = co_await readCache();
    // When the cache has nothing to offer, the caller sees why the remote load failed; the cache's
    // own trouble goes just to the log.
    if (!cached) std::rethrow_exception(remoteError);
    const QString cachePath = co_await cacheFile();
    const QFileInfo cacheInfo(cachePath);
    // The file's modification time stands for when the catalog was last stored. Milliseconds are
    // scaled to microseconds: 1500 becomes 1500000.
    lastOrigin_ = CatalogOrigin{CatalogOrigin::Kind::cache,
                                DateTime::fromMicrosecondsSinceEpoch(
                                    cacheInfo.lastModified().toMSecsSinceEpoch() * 1000, false),
                                noConnection};
    logLine(QStringLiteral("[CatalogRepository] remote load failed (%1) — serving last cached catalog.")
                .arg(errorText(remoteError)));
    co_return std::move(*cached);
}

QCoro::Task<CatalogRepository::Answer> CatalogRepository::get(QUrl url, QByteArray accept, ReplyBudget budget,
                                                              std::string what) {
    QNetworkRequest request(url);
    request.setRawHeader("accept", accept);
    // Uncompressed: Qt's brotli decoding takes in what arrives past any cap
    // (and an endless answer without bound); gzip cannot be asked for alone.
    request.setRawHeader("accept-encoding", "identity");
    // Qt counts this from the last bytes received, so it catches silence; a slow but steady answer
    // is caught by the budget's deadline instead.
    request.setTransferTimeout(static_cast<int>(receiveTimeout_.count()));
    ReplyPtr reply(network_.get(request));
    inFlight_.append(reply.get());

    // Until the status is known, the larger of the two caps bounds the read;
    // then the one for that status holds too.
    ReplyBudget reading = budget;
    reading.maxBytes = std::max(budget.maxBytes, budgets_.errorPageBytes);
    // The lambda holds copies of what it captures, so the guard's pointer sits in a shared box
    // where the code after the read can see it too. The QPointer turns null if the guard is
    // deleted.
    auto byStatus = std::make_shared<QPointer<ReplyGuard>>();
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(),
                     [reply = reply.get(), byStatus, whole = budget.maxBytes, page = budgets_.errorPageBytes,
                      most = reading.maxBytes] {
                         const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                         if (*byStatus || !status.isValid()) return;
                         const int code = status.toInt();
                         if (code >= 300 && code <= 399) return;  // a redirect: its target answers
                         const qint64 cap = code >= 200 && code <= 299 ? whole : page;
                         // With a budget of 64 KiB and error pages of 1 MiB, the read starts at 1
                         // MiB; a 200 then gets a guard at 64 KiB, while a 500 needs none because
                         // its cap is already in force. The signal can come more than once, so the
                         // check above keeps it to one guard.
                         if (cap < most) *byStatus = new ReplyGuard(reply, ReplyBudget{.maxBytes = cap});
                     });
    const BoundedBody body = co_await readBounded(reply.get(), reading);
    // The first thing done after resuming, before inFlight_ or any other member is used.
    if (destroying_) throw LoadAbandoned();
    inFlight_.removeAll(reply.get());

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.toInt();
    // An error page, however long or slow, is the server's error.
    if (status.isValid() && (code < 200 || code > 299)) co_return Answer{code, {}};
    using Breach = ReplyGuard::Breach;
    // Limits are looked at before the reply's own error, so a cut-off answer is reported as too
    // large or too slow, not as a lost connection. The size test covers a body that fitted the
    // wider read cap but not its own budget, such as 70 KiB against 64 KiB.
    Breach breach = body.breach;
    if (breach == Breach::none && *byStatus) breach = (*byStatus)->breach();
    if (breach == Breach::none && body.bytes.size() > budget.maxBytes) breach = Breach::tooLarge;
    if (breach == Breach::tooLarge) throw CatalogHttpError(what + " is larger than " + sizeText(budget.maxBytes));
    if (breach == Breach::tooSlow) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(budget.deadline).count();
        throw CatalogHttpError(what + " did not arrive within " + std::to_string(seconds) + " s");
    }

    // A cancelled reply is described as a timeout: by this point a breached limit and the
    // destructor's abort have both been dealt with above.
    const auto transportFailure = [&reply] {
        return CatalogTransportError(reply->error() == QNetworkReply::OperationCanceledError
                                         ? "the catalog request timed out"
                                         : reply->errorString().toStdString());
    };
    if (!status.isValid()) throw transportFailure();
    // The headers came but the body did not arrive whole.
    if (isTransportError(reply->error())) throw transportFailure();
    co_return Answer{code, body.bytes};
}

QCoro::Task<QByteArray> CatalogRepository::fetch(QUrl url) {
    const Answer answer = co_await get(std::move(url), "application/json", budgets_.catalog, "the catalog");
    if (answer.status < 200 || answer.status > 299)
        throw CatalogHttpError("the catalog endpoint answered HTTP " + std::to_string(answer.status));
    // Ends in load()'s general handler, so this message reaches the user just when there is no
    // usable cache.
    if (answer.body.isEmpty()) throw CatalogException(kEmptyCatalog);
    co_return answer.body;
}

QCoro::Task<QByteArray> CatalogRepository::fetchSignature(QUrl url) {
    // Changes the path alone, so a query survives: "/catalog.json?v=1" becomes
    // "/catalog.json.sig?v=1".
    url.setPath(url.path() + QStringLiteral(".sig"));
    const Answer answer = co_await get(std::move(url), "text/plain", budgets_.signature, "the catalog signature");
    // No signature file is not an error here; the empty result goes to checkSignature(), which
    // decides. Other bad statuses say nothing about whether one exists, so they throw.
    if (answer.status == 404 || answer.status == 410) co_return QByteArray();
    if (answer.status < 200 || answer.status > 299)
        throw CatalogHttpError("the catalog signature endpoint answered HTTP " + std::to_string(answer.status));
    co_return answer.body;
}

void CatalogRepository::checkSignature(const QByteArray& body, const QByteArray& signature) const {
    // load() tests this too, but readCache() also comes here, so with checks on and no keys a
    // cached catalog is refused as well.
    if (trust_.keys.empty()) throw CatalogHttpError(kNoUsableKey);
    switch (checkCatalogSignature(body, signature, trust_.keys)) {
    case SignatureCheck::verified:
        return;
    case SignatureCheck::missing:
        throw CatalogHttpError("the catalog is not signed");
    case SignatureCheck::invalid:
        throw CatalogHttpError("the catalog signature does not verify with any trusted key");
    }
}

QCoro::Task<> CatalogRepository::refuseOlderThanCache(DateTime updatedAt) {
    // An older edition keeps its valid signature: served again, it would stop
    // updates and install old versions.
    const std::optional<Catalog> cached = co_await readCache();
    // An equal date passes, so the same edition can be loaded again, and so does a first load with
    // no cache. On refusal load() falls back to the newer cached copy.
    if (cached && updatedAt.microsecondsSinceEpoch() < cached->updatedAt.microsecondsSinceEpoch())
        throw CatalogHttpError("the catalog (updatedAt " + updatedAt.toIso8601() +
                               ") is older than the cached one (updatedAt " + cached->updatedAt.toIso8601() + ")");
}

QCoro::Task<> CatalogRepository::writeCache(QByteArray text, QByteArray signature) {
    try {
        const QString file = co_await cacheFile();
        // Replaced whole through a temporary file: a crash keeps the last good
        // copy. A crash between the two files leaves a pair that does not
        // verify, which is read as no cache, never as a trusted one. A catalog
        // taken without a check has no signature and leaves the file alone:
        // with keys, the pair then does not verify either.
        writeFileAtomically(file, text);
        if (!signature.isEmpty()) writeFileAtomically(file + QStringLiteral(".sig"), signature);
    } catch (const std::exception& e) {
        // A full disk or a missing folder costs just the cached copy; load() still returns the
        // fresh catalog.
        logLine(QStringLiteral("[CatalogRepository] failed to write catalog cache: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<std::optional<Catalog>> CatalogRepository::readCache() {
    try {
        const QString path = co_await cacheFile();
        QFile file(path);
        // A missing or blank file is an ordinary absence and is not logged, unlike the failures
        // that reach the handler below.
        if (!file.exists()) co_return std::nullopt;
        if (!file.open(QIODevice::ReadOnly)) throw FileSystemError("cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
        const QByteArray text = file.readAll();
        if (text.trimmed().isEmpty()) co_return std::nullopt;
        if (trust_.checksSignatures()) {
            QFile signatureFile(path + QStringLiteral(".sig"));
            const QByteArray signature = signatureFile.open(QIODevice::ReadOnly)
                                             ? signatureFile.read(budgets_.signature.maxBytes)
                                             : QByteArray();
            // Throws for a missing or wrong signature, and the handler below turns that into no
            // cache. A copy stored under a key that is no longer trusted is therefore ignored, not
            // served.
            checkSignature(text, signature);
        }
        co_return parse(text);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("[CatalogRepository] cached catalog unreadable: ") + QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
}

}  // namespace ostrel
