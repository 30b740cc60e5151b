/*
 * Exercises loading the app catalog against a real local HTTP server and a cache file in a
 * temporary folder. A good download is stored and returned; a failed one falls back to the cache,
 * and if that is no use either, the caller gets the remote error. The tests break one stage at a
 * time and check the result together with the captured log and the cache bytes, since a fallback
 * returns the same catalog as a good load. The fixture shares one server, folder and log among the
 * repositories a test makes.
 */
#include <gtest/gtest.h>

#include <thread>

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/catalog/catalog_repository.h"
#include "core/common/log.h"
#include "support/http_server.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

class CatalogRepositoryTest : public ::testing::Test {
protected:
    // The folder is created only when the repository asks for it, so a missing folder proves that
    // the cache was not used. The path is copied into the lambda, which therefore does not depend
    // on the fixture. Tests of timeouts pass a shorter wait.
    std::shared_ptr<CatalogRepository> repository(std::chrono::milliseconds receive = 3s) {
        const QString dir = cacheDir();
        return std::make_shared<CatalogRepository>(
            [dir]() -> QCoro::Task<QString> {
                QDir().mkpath(dir);
                co_return dir;
            },
            receive);
    }
    QString cacheDir() const { return tmp.filePath("support/OstrelCentre/cache"); }
    QString cacheFile() const { return cacheDir() + "/catalog.cache.json"; }
    RemoteCatalog remote() {
        // Starts the server once and keeps its port for later calls. The tests set their handlers
        // before the first call.
        if (!server.port()) server.start();
        return RemoteCatalog{QUrl(server.url("/v1.json"))};
    }
    void seedCache(const QByteArray& text) {
        QDir().mkpath(cacheDir());
        test::writeFile(cacheFile(), text);
    }
    // The error a load ends with, as text.
    std::string loadError(CatalogRepository& repo, CatalogSource source) {
        try {
            test::await(repo.load(source));
        } catch (const std::exception& e) {
            return e.what();
        }
        // Matches none of the expected error texts, so a load that wrongly succeeds fails the test
        // that searches for one.
        return "no error";
    }

    QTemporaryDir tmp;
    test::HttpServer server;
    LogCapture log;
};

TEST_F(CatalogRepositoryTest, SuccessfulLoadCachesTheBodyUnchanged) {
    // The extra line ends would vanish if the catalog were parsed and written out anew, so they
    // show that the received bytes themselves are stored.
    const QByteArray body = test::fixtureCatalogText() + "\n\n";
    server.get("/v1.json", [&](const httplib::Request& req, httplib::Response& res) {
        EXPECT_EQ(req.get_header_value("accept"), "application/json");
        res.set_content(body.toStdString(), "application/json");
    });
    auto repo = repository();
    const Catalog c = test::await(repo->load(remote()));
    EXPECT_EQ(c.apps.size(), 3);
    EXPECT_EQ(test::readFile(cacheFile()), body);
    // Hidden files are listed too, so a leftover temporary file is found even if its name starts
    // with a dot.
    EXPECT_EQ(QDir(QFileInfo(cacheFile()).path()).entryList({"*.tmp"}, QDir::Files | QDir::Hidden), QStringList());
    EXPECT_TRUE(log.lines().isEmpty());
}

struct FailureCase {
    const char* name;
    int status;
    std::string body;
    // Part of the message, looked for twice: in the exception when there is no cache, and in the
    // log line when the cache hides the failure.
    const char* errorWithoutCache;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class RemoteFailure : public CatalogRepositoryTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RemoteFailure, ServesTheCacheElseFailsWithTheRemoteError) {
    const auto& c = GetParam();
    server.get("/v1.json", test::HttpServer::reply(c.status, c.body));
    auto repo = repository();
    EXPECT_NE(loadError(*repo, remote()).find(c.errorWithoutCache), std::string::npos) << loadError(*repo, remote());
    EXPECT_TRUE(QFileInfo(cacheDir()).isDir()) << "the cache folder exists even after a failed first load";
    EXPECT_FALSE(QFile::exists(cacheFile()));

    seedCache(test::fixtureCatalogText());
    // Drops whatever the first load logged, so the count below covers only the load that the cache
    // saved.
    log.clear();
    const Catalog served = test::await(repo->load(remote()));
    EXPECT_EQ(served.apps.size(), 3);
    EXPECT_EQ(test::readFile(cacheFile()), test::fixtureCatalogText()) << "a bad download leaves the good copy";
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith("[CatalogRepository] remote load failed ("));
    EXPECT_TRUE(log.lines()[0].contains(QString::fromStdString(c.errorWithoutCache))) << log.lines()[0].toStdString();
    EXPECT_TRUE(log.lines()[0].endsWith(") — serving last cached catalog."));
}

// The 500 case sends a complete, valid catalog: the status alone must reject it. The other bad
// bodies come with 200 and must be caught by their content.
INSTANTIATE_TEST_SUITE_P(
    Responses, RemoteFailure,
    ::testing::Values(FailureCase{"emptyObject", 200, "{}", "schemaVersion is missing"},
                      FailureCase{"emptyBody", 200, "", "CatalogException: Каталог порожній або недоступний"},
                      FailureCase{"notFound", 404, "missing", "HTTP 404"},
                      FailureCase{"serverError", 500, test::fixtureCatalogText().toStdString(), "HTTP 500"},
                      FailureCase{"notJson", 200, "<html>", "parse error"}),
    [](const auto& info) { return std::string(info.param.name); });

// The headers say 200 but the body breaks off (reset, then silence): the cache
// serves, the log tells the transport error, and the cache is not overwritten.
TEST_F(CatalogRepositoryTest, ABodyCutOffAfterTheHeadersFallsBackToTheCache) {
    const std::string full = test::fixtureCatalogText().toStdString();
    const std::string truncated = R"({"schemaVersion":1,"apps":[]})";  // would parse if taken as whole
    // The server promises the short text plus padding but stops right after the short text. What
    // arrives is a whole catalog with no apps, so accepting it would give 0 apps instead of the 3
    // in the cache.
    server.get("/v1.json", server.cutShort(200, truncated + std::string(full.size(), ' '), truncated.size()));
    seedCache(test::fixtureCatalogText());
    auto repo = repository();
    EXPECT_EQ(test::await(repo->load(remote())).apps.size(), 3);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith("[CatalogRepository] remote load failed (")) << log.lines()[0].toStdString();
    EXPECT_EQ(test::readFile(cacheFile()), test::fixtureCatalogText());

    test::HttpServer silent;
    // Sends half the body and then stays silent for 3000 ms, far beyond the 200 ms this repository
    // waits.
    silent.get("/v1.json", silent.cutShort(200, full, full.size() / 2, 3000));
    silent.start();
    auto impatient = repository(200ms);
    EXPECT_EQ(test::await(impatient->load(RemoteCatalog{QUrl(silent.url("/v1.json"))})).apps.size(), 3);
    EXPECT_TRUE(log.lines().last().contains("timed out")) << log.lines().last().toStdString();
}

// A screen that goes away mid-load takes the repository with it: the load ends
// there and then (no frame left suspended for ever), without the cache fallback.
TEST_F(CatalogRepositoryTest, ALoadEndsWhenItsRepositoryGoesAway) {
    server.get("/v1.json", server.stall(3000));
    seedCache(test::fixtureCatalogText());
    auto repo = repository();
    QCoro::Task<Catalog> loading = repo->load(remote());
    // Waits until the request has reached the server, so the repository is dropped in the middle
    // of a load and not before it began.
    ASSERT_TRUE(test::runUntil([&] { return server.requestCount() == 1; }));
    EXPECT_FALSE(loading.isReady());
    repo.reset();
    // Checked without running the event loop again: the load must finish inside reset() itself.
    EXPECT_TRUE(loading.isReady());
    // The cache holds a good catalog, so an exception here shows that the fallback was not taken.
    EXPECT_THROW(test::await(std::move(loading)), std::runtime_error);
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
}

// Beside the catalog the repository tells where it came from; the values are
// the same whichever it is.
TEST_F(CatalogRepositoryTest, TheOriginOfEachPath) {
    enum class Answer { up, down, error, broken, silent };
    // Atomic because the test changes it while the handler reads it on a server thread.
    std::atomic<Answer> answer{Answer::up};
    server.get("/v1.json", [&](const httplib::Request&, httplib::Response& res) {
        switch (answer.load()) {
            case Answer::up: res.set_content(test::fixtureCatalogText().toStdString(), "application/json"); break;
            case Answer::error: res.status = 500; break;
            case Answer::broken: res.set_content("{\"schemaVersion\":", "application/json"); break;
            case Answer::silent: std::this_thread::sleep_for(600ms); break;
            // Never asked for in practice: the "down" row goes to a closed port and does not reach
            // this server.
            case Answer::down: break;
        }
    });
    // Only silence needs the short wait: an answer gets the usual time,
    // however busy the machine.
    auto repo = repository();
    auto impatient = repository(300ms);
    const RemoteCatalog up = remote();
    const RemoteCatalog down{QUrl(QStringLiteral("http://127.0.0.1:%1/v1.json").arg(test::closedPort()))};
    const Catalog fromNetwork = test::await(repo->load(up));
    // A default CatalogOrigin stands for a fresh network load.
    EXPECT_EQ(repo->lastOrigin(), CatalogOrigin{});
    // Taken after the only successful download so far. The failing rows must leave the file alone,
    // so this stays the expected savedAt for each of them.
    const QDateTime saved = QFileInfo(cacheFile()).lastModified();

    struct Row {
        const char* name;
        Answer answer;
        // True when no answer came, whether refused or timed out; false when the server did answer
        // but with an error status or a broken body.
        bool noConnection;
    };
    for (const Row& row : {Row{"down", Answer::down, true}, Row{"500", Answer::error, false},
                           Row{"broken", Answer::broken, false}, Row{"silent", Answer::silent, true}}) {
        answer = row.answer;
        CatalogRepository& loader = row.answer == Answer::silent ? *impatient : *repo;
        const Catalog c = test::await(loader.load(row.answer == Answer::down ? down : up));
        EXPECT_EQ(c, fromNetwork) << row.name;
        const CatalogOrigin origin = loader.lastOrigin();
        EXPECT_EQ(origin.kind, CatalogOrigin::Kind::cache) << row.name;
        EXPECT_EQ(origin.noConnection, row.noConnection) << row.name;
        ASSERT_TRUE(origin.savedAt) << row.name;
        // Qt gives milliseconds and DateTime takes microseconds, so 1500 becomes 1500000. Both
        // sides are in local time because DateTime equality also depends on the UTC flag.
        EXPECT_EQ(origin.savedAt->toLocal(), DateTime::fromMicrosecondsSinceEpoch(saved.toMSecsSinceEpoch() * 1000, false)) << row.name;
    }
    answer = Answer::up;
    test::await(repo->load(up));
    EXPECT_EQ(repo->lastOrigin().kind, CatalogOrigin::Kind::network);
    test::await(repo->load(AssetCatalog{}));
    EXPECT_EQ(repo->lastOrigin().kind, CatalogOrigin::Kind::packaged);
}

TEST_F(CatalogRepositoryTest, StalledResponseFallsBackToTheCache) {
    server.get("/v1.json", server.stall(3000));
    seedCache(test::fixtureCatalogText());
    // The server holds its answer for 3000 ms, so a 200 ms wait is sure to run out first.
    auto repo = repository(200ms);
    EXPECT_EQ(test::await(repo->load(remote())).apps.size(), 3);
    EXPECT_TRUE(log.lines().last().contains("timed out"));
}

TEST_F(CatalogRepositoryTest, ServerGoneThenCacheServes) {
    {
        test::HttpServer once;
        once.get("/v1.json", test::HttpServer::reply(200, test::fixtureCatalogText().toStdString()));
        once.start();
        auto repo = repository();
        test::await(repo->load(RemoteCatalog{QUrl(once.url("/v1.json"))}));
    }
    // The server and the first repository are both gone, so the catalog has to come from the file
    // and not from memory.
    auto repo = repository();
    const RemoteCatalog gone{QUrl(QStringLiteral("http://127.0.0.1:%1/v1.json").arg(test::closedPort()))};
    EXPECT_EQ(test::await(repo->load(gone)), Catalog::fromJsonText(test::fixtureCatalogText().toStdString()));
}

TEST_F(CatalogRepositoryTest, BlankOrCorruptCacheCountsAsAbsent) {
    server.get("/v1.json", test::HttpServer::reply(503, "busy"));
    auto repo = repository();
    // A blank file is treated as no cache and leaves no log line, while the damaged one further
    // down is logged. In both cases the caller sees the remote error, not one about the cache.
    seedCache("\n");
    EXPECT_NE(loadError(*repo, remote()).find("HTTP 503"), std::string::npos);
    EXPECT_TRUE(log.lines().isEmpty());

    seedCache("{\"schemaVersion\":");
    EXPECT_NE(loadError(*repo, remote()).find("HTTP 503"), std::string::npos);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith("[CatalogRepository] cached catalog unreadable: "));
}

TEST_F(CatalogRepositoryTest, CacheWriteFailureStillServesTheCatalog) {
    server.get("/v1.json", test::HttpServer::reply(200, test::fixtureCatalogText().toStdString()));
    QDir().mkpath(cacheFile() + "/blocker");  // the cache's name is taken by a folder with something in it
    auto repo = repository();
    EXPECT_EQ(test::await(repo->load(remote())).apps.size(), 3);
    // The single line is about the write; the download itself succeeded, so no fallback is
    // reported.
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith("[CatalogRepository] failed to write catalog cache: "));
}

TEST_F(CatalogRepositoryTest, AssetSourceNeverTouchesNetworkOrCache) {
    server.get("/v1.json", test::HttpServer::reply(200, "{}"));
    // Called only to start the server, so that a stray request would be counted. Its "{}" reply
    // would also fail to load as a catalog.
    remote();
    ProviderContainer c({catalogSourceProvider.overrideWithValue(AssetCatalog{}),
                         catalogRepositoryProvider.overrideWithValue(repository())});
    const Catalog catalog = test::await(c.future(catalogProvider));
    QFile packaged(":/catalog/catalog.json");
    ASSERT_TRUE(packaged.open(QIODevice::ReadOnly));
    EXPECT_EQ(catalog, Catalog::fromJsonText(packaged.readAll().toStdString()));
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(QFileInfo::exists(cacheDir()));
}

TEST_F(CatalogRepositoryTest, ProviderReloadsAfterInvalidation) {
    int served = 0;
    server.get("/v1.json", [&](const httplib::Request&, httplib::Response& res) {
        ++served;
        res.set_content(test::fixtureCatalogText().toStdString(), "application/json");
    });
    ProviderContainer c({catalogSourceProvider.overrideWithValue(remote()),
                         catalogRepositoryProvider.overrideWithValue(repository())});
    // Holding the subscription keeps the provider listened to, so that invalidating it leads to a
    // reload.
    auto sub = c.listen(catalogProvider, [](const AsyncValue<Catalog>&) {});
    ASSERT_TRUE(test::runUntil([&] { return c.read(catalogProvider).hasValue(); }));
    c.invalidate(catalogProvider);
    ASSERT_TRUE(test::runUntil([&] { return !c.read(catalogProvider).isLoading(); }));
    // One request for the first load and one for the reload; a single one would mean the old value
    // was used again.
    EXPECT_EQ(served, 2);
}

TEST(CatalogSource, DefaultIsTheHttpsEndpoint) {
    // Cleared first so that a value in the caller's environment cannot take the place of the
    // default.
    qunsetenv("OSTREL_CATALOG_URL");
    // std::get throws if the default is not a remote source, which fails the test as well.
    const auto source = std::get<RemoteCatalog>(defaultCatalogSource());
    EXPECT_EQ(source.url.scheme(), "https");
    EXPECT_EQ(source.url.path(), "/v1.json");
}

}  // namespace
