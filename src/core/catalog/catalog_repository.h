#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include "core/catalog/catalog.h"
#include "core/catalog/catalog_signature.h"
#include "core/common/date_time.h"
#include "core/common/reply_budget.h"
#include "core/providers/provider_container.h"

namespace ostrel {

// A catalog failure with a sentence for the user.
class CatalogException : public std::runtime_error {
public:
    explicit CatalogException(const QString& message)
        : std::runtime_error(("CatalogException: " + message).toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

struct RemoteCatalog {
    QUrl url;
    bool operator==(const RemoteCatalog&) const = default;
};
// The catalog packaged with the app (resource "catalog/catalog.json").
struct AssetCatalog {
    bool operator==(const AssetCatalog&) const = default;
};
using CatalogSource = std::variant<RemoteCatalog, AssetCatalog>;

// The remote catalog endpoint (https, path /v1.json).
CatalogSource defaultCatalogSource();

// Where the catalog on screen came from; the catalog values themselves are
// the same whichever it is.
struct CatalogOrigin {
    enum class Kind { network, cache, packaged };
    Kind kind = Kind::network;
    // For the cached copy: when it was saved.
    std::optional<DateTime> savedAt;
    // For the cached copy: the network load failed to connect or to transfer
    // (no connection), as opposed to the server answering wrongly.
    bool noConnection = false;
    bool operator==(const CatalogOrigin&) const = default;
};

// What each catalog answer may cost; a breach fails the load as a server
// error does.
struct CatalogBudgets {
    // A catalog of 1 000 apps is about 1.5 MB; with three releases each, long
    // descriptions and ten change notes, pretty-printed, about 9 MB.
    ReplyBudget catalog{.maxBytes = qint64(16) << 20, .deadline = std::chrono::minutes(2)};
    // Base64 of a 64-byte signature is 88 characters.
    ReplyBudget signature{.maxBytes = 1024, .deadline = std::chrono::seconds(30)};
    // The body of an answer outside 200-299, read only to be dropped.
    qint64 errorPageBytes = qint64(64) << 10;
};

// Loads the catalog from its source; a remote load falls back to the last
// good copy kept in catalog.cache.json. With trusted keys, a remote catalog and
// the cached copy must carry a valid signature by one of them (<URL>.sig; the
// cache keeps it in catalog.cache.json.sig), and a remote catalog older
// (updatedAt) than the verified cached one is refused.
class CatalogRepository {
public:
    using CacheDirFn = std::function<QCoro::Task<QString>()>;

    explicit CatalogRepository(CacheDirFn cacheDir = defaultCacheDir,
                               std::chrono::milliseconds receiveTimeout = std::chrono::seconds(15),
                               CatalogTrust trust = CatalogTrust::forThisBuild(), CatalogBudgets budgets = {});
    ~CatalogRepository();

    QCoro::Task<Catalog> load(CatalogSource source);
    // The origin of the catalog the last finished load returned.
    CatalogOrigin lastOrigin() const { return lastOrigin_; }

    // Per-user application data folder + OstrelCentre/cache, created when missing.
    static QCoro::Task<QString> defaultCacheDir();
    static Catalog parse(const QByteArray& text);

    QCoro::Task<QString> cacheFile();

private:
    struct Answer {
        int status = 0;
        QByteArray body;
    };
    // `what` names the answer in errors ("the catalog").
    QCoro::Task<Answer> get(QUrl url, QByteArray accept, ReplyBudget budget, std::string what);
    QCoro::Task<QByteArray> fetch(QUrl url);
    // The detached signature at <url>.sig; empty when the server has none.
    QCoro::Task<QByteArray> fetchSignature(QUrl url);
    // Raises unless the trust accepts body with this signature.
    void checkSignature(const QByteArray& body, const QByteArray& signature) const;
    // Raises when the verified cached copy was published after updatedAt.
    QCoro::Task<> refuseOlderThanCache(DateTime updatedAt);
    QCoro::Task<> writeCache(QByteArray text, QByteArray signature);
    QCoro::Task<std::optional<Catalog>> readCache();

    CacheDirFn cacheDir_;
    std::chrono::milliseconds receiveTimeout_;
    CatalogTrust trust_;
    CatalogBudgets budgets_;
    QNetworkAccessManager network_;
    // Requests in flight: a repository that goes away ends them, so no load
    // stays suspended for ever (the loads then fail without touching it).
    QList<QPointer<QNetworkReply>> inFlight_;
    CatalogOrigin lastOrigin_;
    bool destroying_ = false;
};

extern const Provider<CatalogSource> catalogSourceProvider;
extern const Provider<std::shared_ptr<CatalogRepository>> catalogRepositoryProvider;
extern const FutureProvider<Catalog> catalogProvider;

}  // namespace ostrel
