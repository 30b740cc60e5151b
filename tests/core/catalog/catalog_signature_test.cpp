// Signed catalogs: keys and signatures are made by the openssl command line,
// the way the studio signs a catalog, and served by a real loopback server.
#include <gtest/gtest.h>

#include <mutex>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "core/catalog/catalog_repository.h"
#include "core/catalog/catalog_signature.h"
#include "core/common/log.h"
#include "support/http_server.h"
#include "support/signing_key.h"
#include "support/static_server.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

using test::SigningKey;
using Server = test::HttpServer;

const SigningKey& studioKey() {
    static const SigningKey key;
    return key;
}
const SigningKey& otherKey() {
    static const SigningKey key;
    return key;
}

QByteArray catalog() { return test::fixtureCatalogText(); }
CatalogTrust trustStudio(bool requireSigned = false) { return {{studioKey().publicKey()}, requireSigned}; }

class SignedCatalogTest : public ::testing::Test {
protected:
    std::shared_ptr<CatalogRepository> repository(CatalogTrust trust, CatalogBudgets budgets = {}) {
        const QString dir = cacheDir();
        return std::make_shared<CatalogRepository>(
            [dir]() -> QCoro::Task<QString> {
                QDir().mkpath(dir);
                co_return dir;
            },
            3s, std::move(trust), budgets);
    }
    QString cacheDir() const { return tmp.filePath("cache"); }
    QString cacheFile() const { return cacheDir() + "/catalog.cache.json"; }
    RemoteCatalog remote() {
        if (!server.port()) {
            server.get("/v1.json", [this](const httplib::Request& req, httplib::Response& res) {
                std::unique_lock lock(served_.mutex);
                if (const Server::Handler answer = served_.catalogAnswer) {
                    lock.unlock();
                    return answer(req, res);
                }
                res.status = served_.status;
                res.set_content(served_.catalog.toStdString(), "application/json");
            });
            server.get("/v1.json.sig", [this](const httplib::Request& req, httplib::Response& res) {
                std::unique_lock lock(served_.mutex);
                if (const Server::Handler answer = served_.signatureAnswer) {
                    lock.unlock();
                    return answer(req, res);
                }
                res.status = served_.signature ? 200 : 404;
                res.set_content(served_.signature.value_or("not found").toStdString(), "text/plain");
            });
            server.start();
        }
        return RemoteCatalog{QUrl(server.url("/v1.json"))};
    }
    void serve(const QByteArray& catalog, std::optional<QByteArray> signature, int status = 200) {
        std::lock_guard lock(served_.mutex);
        served_.catalog = catalog;
        served_.signature = std::move(signature);
        served_.status = status;
        served_.catalogAnswer = served_.signatureAnswer = nullptr;
    }
    // A scripted answer for the catalog or for its signature, the other as serve() set it.
    void answerCatalogWith(Server::Handler answer) {
        std::lock_guard lock(served_.mutex);
        served_.catalogAnswer = std::move(answer);
    }
    void answerSignatureWith(Server::Handler answer) {
        std::lock_guard lock(served_.mutex);
        served_.signatureAnswer = std::move(answer);
    }
    // A good copy in the cache, signed by a trusted key, and a server that now fails.
    void cacheAGoodCopyThenFail(const SigningKey& signer = studioKey(), const CatalogTrust& trust = trustStudio()) {
        serve(catalog(), signer.sign(catalog()));
        test::await(repository(trust)->load(remote()));
        ASSERT_TRUE(QFile::exists(cacheFile() + ".sig"));
        serve("down", std::nullopt, 500);
    }

    QTemporaryDir tmp;
    struct {
        std::mutex mutex;
        QByteArray catalog;
        std::optional<QByteArray> signature;
        int status = 200;
        Server::Handler catalogAnswer, signatureAnswer;
    } served_;
    test::HttpServer server;
    LogCapture log;
};

struct SignatureCase {
    const char* name;
    std::vector<const SigningKey*> trusted;
    bool requireSigned;
    // The .sig the server has for the catalog it serves; nullopt: 404.
    std::function<std::optional<QByteArray>()> signature;
    // Taken from the network; otherwise the load fails as a server error does.
    bool accepted;
    const char* why;
};
void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }

class SignatureOfTheRemoteCatalog : public SignedCatalogTest, public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(SignatureOfTheRemoteCatalog, DecidesWhetherTheNetworkCopyIsTakenOrTheCacheServes) {
    const SignatureCase& c = GetParam();
    CatalogTrust trust{{}, c.requireSigned};
    for (const SigningKey* key : c.trusted) trust.keys.push_back(key->publicKey());

    serve(catalog(), c.signature());
    auto repo = repository(trust);
    if (c.accepted) {
        EXPECT_EQ(test::await(repo->load(remote())).apps.size(), 3);
        EXPECT_EQ(repo->lastOrigin().kind, CatalogOrigin::Kind::network);
        EXPECT_EQ(test::readFile(cacheFile()), catalog());
        EXPECT_EQ(QFile::exists(cacheFile() + ".sig"), c.signature().has_value() && !trust.keys.empty())
            << "the cache keeps the signature it was verified with";
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
        return;
    }
    try {
        test::await(repo->load(remote()));
        ADD_FAILURE() << "a catalog without a valid signature was taken";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
    EXPECT_FALSE(QFile::exists(cacheFile())) << "a refused catalog is never cached";

    // With a good cached copy, the refusal serves it and says so.
    {
        cacheAGoodCopyThenFail(*c.trusted.front(), trust);
        serve(catalog(), c.signature());
        log.clear();
        auto again = repository(trust);
        EXPECT_EQ(test::await(again->load(remote())).apps.size(), 3);
        EXPECT_EQ(again->lastOrigin().kind, CatalogOrigin::Kind::cache);
        EXPECT_FALSE(again->lastOrigin().noConnection);
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines()[0].contains(c.why)) << log.lines()[0].toStdString();
    }
}

const QByteArray kAnotherCatalog = R"({"schemaVersion":1,"apps":[]})";

INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureOfTheRemoteCatalog,
    ::testing::Values(
        SignatureCase{"good", {&studioKey()}, false, [] { return studioKey().sign(catalog()); }, true, ""},
        SignatureCase{"goodWhenRequired", {&studioKey()}, true, [] { return studioKey().sign(catalog()); }, true, ""},
        SignatureCase{"rotatedKeys", {&otherKey(), &studioKey()}, true, [] { return studioKey().sign(catalog()); },
                      true, ""},
        SignatureCase{"noKeysConfigured", {}, false, [] { return QByteArray("not a signature"); }, true, ""},
        // Once a key is set, a signature is required whatever the build says.
        SignatureCase{"missingOnceAKeyIsSet", {&studioKey()}, false, [] { return std::optional<QByteArray>(); },
                      false, "the catalog is not signed"},
        SignatureCase{"emptyOnceAKeyIsSet", {&studioKey()}, false, [] { return QByteArray(); }, false,
                      "the catalog is not signed"},
        SignatureCase{"blankOnceAKeyIsSet", {&studioKey()}, false, [] { return QByteArray(" \n"); }, false,
                      "the catalog is not signed"},
        SignatureCase{"missingRequired", {&studioKey()}, true, [] { return std::optional<QByteArray>(); }, false,
                      "the catalog is not signed"},
        SignatureCase{"emptyRequired", {&studioKey()}, true, [] { return QByteArray(); }, false,
                      "the catalog is not signed"},
        SignatureCase{"wrongKey", {&otherKey()}, false, [] { return studioKey().sign(catalog()); }, false,
                      "does not verify"},
        SignatureCase{"tamperedCatalog", {&studioKey()}, false, [] { return studioKey().sign(catalog() + " "); },
                      false, "does not verify"},
        SignatureCase{"signatureOfAnotherCatalog", {&studioKey()}, false,
                      [] { return studioKey().sign(kAnotherCatalog); }, false, "does not verify"},
        SignatureCase{"notBase64", {&studioKey()}, false, [] { return QByteArray("@@@@"); }, false,
                      "does not verify"},
        SignatureCase{"truncated", {&studioKey()}, false, [] { return studioKey().sign(catalog()).left(40); }, false,
                      "does not verify"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignedCatalogTest, TheCachedCopyIsVerifiedAgainWhenRead) {
    cacheAGoodCopyThenFail();
    EXPECT_EQ(test::await(repository(trustStudio())->load(remote())).apps.size(), 3) << "an intact copy serves";

    struct Tamper {
        const char* name;
        std::function<void()> apply;
    };
    const QByteArray signature = test::readFile(cacheFile() + ".sig");
    const std::vector<Tamper> tampering{
        {"catalog edited", [&] { test::writeFile(cacheFile(), catalog().replace("\"2.4.1\"", "\"9.0.0\"")); }},
        {"signature of another catalog", [&] { test::writeFile(cacheFile() + ".sig", studioKey().sign(kAnotherCatalog)); }},
        {"signature by another key", [&] { test::writeFile(cacheFile() + ".sig", otherKey().sign(catalog())); }},
    };
    for (const Tamper& t : tampering) {
        SCOPED_TRACE(t.name);
        test::writeFile(cacheFile(), catalog());
        test::writeFile(cacheFile() + ".sig", signature);
        t.apply();
        log.clear();
        try {
            test::await(repository(trustStudio())->load(remote()));
            ADD_FAILURE() << "a tampered cache was served";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("HTTP 500"), std::string::npos) << "the server's error stands: " << e.what();
        }
        ASSERT_FALSE(log.lines().isEmpty());
        EXPECT_TRUE(log.lines()[0].startsWith("[CatalogRepository] cached catalog unreadable: ")) << log.lines()[0].toStdString();
    }

    // A cached copy without its signature is refused once a key is set.
    test::writeFile(cacheFile(), catalog());
    QFile::remove(cacheFile() + ".sig");
    EXPECT_THROW(test::await(repository(trustStudio(false))->load(remote())), std::exception);
    EXPECT_THROW(test::await(repository(trustStudio(true))->load(remote())), std::exception);
}

// The cache is never downgraded: an unsigned catalog after a signed one
// leaves the signed copy and its signature as they were.
TEST_F(SignedCatalogTest, AnUnsignedCatalogLeavesTheSignedCopyAndItsSignature) {
    serve(catalog(), studioKey().sign(catalog()));
    test::await(repository(trustStudio())->load(remote()));
    const QByteArray signature = test::readFile(cacheFile() + ".sig");
    const QByteArray unsignedCatalog = catalog().replace("\"2.4.1\"", "\"2.4.2\"");
    serve(unsignedCatalog, std::nullopt);
    log.clear();
    auto repo = repository(trustStudio());
    const Catalog served = test::await(repo->load(remote()));
    EXPECT_EQ(repo->lastOrigin().kind, CatalogOrigin::Kind::cache);
    EXPECT_EQ(served, CatalogRepository::parse(catalog()));
    EXPECT_EQ(test::readFile(cacheFile()), catalog());
    EXPECT_EQ(test::readFile(cacheFile() + ".sig"), signature);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].contains("the catalog is not signed")) << log.lines()[0].toStdString();
}

// Published as two plain files on a static web server: the catalog and its .sig.
TEST_F(SignedCatalogTest, ACatalogAndItsSignatureServedAsFilesByNginx) {
    test::StaticServer nginx;
    if (!nginx.running()) GTEST_SKIP() << nginx.problem().toStdString();
    const QString catalogFile = nginx.root() + "/v1.json";
    test::writeFile(catalogFile, catalog());
    test::writeFile(catalogFile + ".sig", studioKey().sign(catalog()));
    const RemoteCatalog published{QUrl(nginx.url("/v1.json"))};

    auto repo = repository(trustStudio(true));
    EXPECT_EQ(test::await(repo->load(published)).apps.size(), 3);
    EXPECT_EQ(repo->lastOrigin().kind, CatalogOrigin::Kind::network);

    // A new catalog published beside the old signature is refused; the good copy serves.
    test::writeFile(catalogFile, catalog().replace("\"2.4.1\"", "\"2.4.2\""));
    log.clear();
    const Catalog served = test::await(repo->load(published));
    EXPECT_EQ(repo->lastOrigin().kind, CatalogOrigin::Kind::cache);
    EXPECT_EQ(served.apps.size(), 3);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].contains("does not verify")) << log.lines()[0].toStdString();

    // Without the .sig (404) a build that requires signatures keeps the good copy too.
    QFile::remove(catalogFile + ".sig");
    log.clear();
    test::await(repo->load(published));
    EXPECT_EQ(repo->lastOrigin().kind, CatalogOrigin::Kind::cache);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].contains("the catalog is not signed")) << log.lines()[0].toStdString();
}

// Sets OSTREL_CATALOG_KEYS while alive; the previous value comes back.
class KeySetting {
public:
    explicit KeySetting(const QByteArray& value)
        : had_(qEnvironmentVariableIsSet("OSTREL_CATALOG_KEYS")), before_(qgetenv("OSTREL_CATALOG_KEYS")) {
        qputenv("OSTREL_CATALOG_KEYS", value);
    }
    ~KeySetting() {
        if (had_) qputenv("OSTREL_CATALOG_KEYS", before_);
        else qunsetenv("OSTREL_CATALOG_KEYS");
    }

private:
    bool had_;
    QByteArray before_;
};

TEST(CatalogTrust, KeysComeFromTheEnvironmentOverTheBuildAndBadOnesAreLeftOut) {
    LogCapture log;
    const KeySetting setting((studioKey().publicBase64() + " , not-base64!, " + QByteArray(16, 'a').toBase64() + "," +
                              otherKey().publicBase64())
                                 .toLatin1());
    const CatalogTrust trust = CatalogTrust::forThisBuild();
    EXPECT_EQ(trust.keys, (std::vector<QByteArray>{studioKey().publicKey(), otherKey().publicKey()}));
    EXPECT_TRUE(trust.checksSignatures());
    EXPECT_EQ(log.lines().size(), 2) << "one line for each key left out";
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains("not-base64")) << "keys are not echoed";
}

// A key setting that yields no usable key never switches the check off: it
// refuses every remote catalog (the server is not even asked), and the cached
// copy, which nothing can verify, does not serve either.
struct KeyCase {
    const char* name;
    const char* setting;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class UnusableKeySetting : public SignedCatalogTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(UnusableKeySetting, RefusesEveryRemoteCatalog) {
    serve(catalog(), studioKey().sign(catalog()));
    test::await(repository(trustStudio())->load(remote()));
    const size_t asked = server.requestCount();
    log.clear();

    const KeySetting setting(GetParam().setting);
    const CatalogTrust trust = CatalogTrust::forThisBuild();
    EXPECT_TRUE(trust.keys.empty());
    EXPECT_TRUE(trust.checksSignatures());
    ASSERT_FALSE(log.lines().isEmpty());
    EXPECT_EQ(log.lines().last(),
              "[CatalogTrust] no usable catalog key is configured: every remote catalog is refused.");
    for (const QString& line : log.lines()) EXPECT_TRUE(line.startsWith("[CatalogTrust] ")) << line.toStdString();

    try {
        test::await(repository(trust)->load(remote()));
        ADD_FAILURE() << "a catalog was taken with no key to check it";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("no usable catalog key is configured"), std::string::npos) << e.what();
    }
    EXPECT_EQ(server.requestCount(), asked);
    EXPECT_EQ(test::readFile(cacheFile()), catalog()) << "the cache is left as it was";
}

INSTANTIATE_TEST_SUITE_P(
    Settings, UnusableKeySetting,
    ::testing::Values(KeyCase{"empty", ""}, KeyCase{"onlyCommas", " , "}, KeyCase{"notBase64", "not base64!"},
                      KeyCase{"tooShort", "c2hvcnQ="},
                      KeyCase{"tooLong", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}),
    [](const auto& info) { return std::string(info.param.name); });

// Answers that would hold the hub's memory or a run for ever: each ends the
// load as a server error does, within its budget, and a good cached copy serves.
struct HostileCase {
    const char* name;
    enum class At { catalog, signature } at;
    std::function<Server::Handler(Server&)> answer;
    const char* why;
    // For the answers that count what they send: what the server may send
    // before the hub stops reading (the cap, what was in flight, and the
    // socket buffers, which grow to 32 MiB on a loopback here), far below the
    // endless answer's 8 GiB.
    std::optional<uint64_t> mostSent;
    // Ended by its deadline, short here: the case does not wait for the real one.
    bool trickles = false;
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileAnswer : public SignedCatalogTest, public ::testing::WithParamInterface<HostileCase> {
protected:
    void answer(const HostileCase& c) {
        if (c.at == HostileCase::At::catalog) answerCatalogWith(c.answer(server));
        else answerSignatureWith(c.answer(server));
    }
    static CatalogBudgets budgets(const HostileCase& c) {
        CatalogBudgets b;
        if (c.trickles) (c.at == HostileCase::At::catalog ? b.catalog : b.signature).deadline = 1s;
        return b;
    }
};

TEST_P(HostileAnswer, FailsTheLoadWithinItsBudgetAndTheCacheServes) {
    const HostileCase& c = GetParam();
    const CatalogBudgets budgets = HostileAnswer::budgets(c);
    serve(catalog(), studioKey().sign(catalog()));
    answer(c);
    try {
        test::await(repository(trustStudio(), budgets)->load(remote()), 60s);
        ADD_FAILURE() << "the load took the answer";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
    EXPECT_FALSE(QFile::exists(cacheFile()));
    const uint64_t firstSent = server.bytesSent();
    if (c.mostSent) EXPECT_LE(firstSent, *c.mostSent);

    serve(catalog(), studioKey().sign(catalog()));
    test::await(repository(trustStudio())->load(remote()));
    const QByteArray signature = test::readFile(cacheFile() + ".sig");
    answer(c);
    log.clear();
    auto repo = repository(trustStudio(), budgets);
    EXPECT_EQ(test::await(repo->load(remote()), 60s), CatalogRepository::parse(catalog()));
    EXPECT_EQ(repo->lastOrigin().kind, CatalogOrigin::Kind::cache);
    EXPECT_FALSE(repo->lastOrigin().noConnection) << "told as the server's error";
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith("[CatalogRepository] remote load failed (")) << log.lines()[0].toStdString();
    EXPECT_TRUE(log.lines()[0].contains(c.why)) << log.lines()[0].toStdString();
    EXPECT_EQ(test::readFile(cacheFile()), catalog());
    EXPECT_EQ(test::readFile(cacheFile() + ".sig"), signature);
    if (c.mostSent) EXPECT_LE(server.bytesSent() - firstSent, *c.mostSent);
}

using At = HostileCase::At;
constexpr uint64_t kMiB = 1 << 20;
// The default catalog cap, and that many bytes of a valid catalog plus `more`.
const qint64 kCatalogCap = CatalogBudgets{}.catalog.maxBytes;
std::string paddedCatalog(qint64 more) {
    std::string text = catalog().toStdString();
    text.resize(static_cast<size_t>(kCatalogCap + more), ' ');
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HostileAnswer,
    ::testing::Values(
        HostileCase{"signature404", At::signature, [](Server&) { return Server::reply(404, "not here", "text/plain"); },
                    "the catalog is not signed"},
        HostileCase{"signatureEmpty", At::signature, [](Server&) { return Server::reply(200, "", "text/plain"); },
                    "the catalog is not signed"},
        HostileCase{"signatureGarbage", At::signature,
                    [](Server&) { return Server::reply(200, "<html>it works</html>", "text/html"); },
                    "does not verify"},
        HostileCase{"signature4KiB", At::signature,
                    [](Server&) { return Server::reply(200, std::string(4096, 'A'), "text/plain"); },
                    "the catalog signature is larger than 1 KiB"},
        HostileCase{"signatureEndless", At::signature, [](Server& s) { return s.endless(200, "text/plain"); },
                    "the catalog signature is larger than 1 KiB", 64 * kMiB},
        HostileCase{"signatureTrickling", At::signature, [](Server& s) { return s.trickle(200, "text/plain", "", 50); },
                    "the catalog signature did not arrive within 1 s", 1024, true},
        HostileCase{"signatureEndlessErrorPage", At::signature, [](Server& s) { return s.endless(500, "text/html"); },
                    "the catalog signature endpoint answered HTTP 500", 64 * kMiB},
        HostileCase{"catalogEndless", At::catalog, [](Server& s) { return s.endless(200, "application/json", "{"); },
                    "the catalog is larger than 16 MiB", 96 * kMiB},
        HostileCase{"catalogOneByteOverTheCap", At::catalog,
                    [](Server&) { return Server::reply(200, paddedCatalog(1)); }, "the catalog is larger than 16 MiB"},
        HostileCase{"catalogTrickling", At::catalog,
                    [](Server& s) { return s.trickle(200, "application/json", "{", 50); },
                    "the catalog did not arrive within 1 s", 1024, true},
        HostileCase{"catalogEndlessErrorPage", At::catalog, [](Server& s) { return s.endless(503, "text/html"); },
                    "the catalog endpoint answered HTTP 503", 64 * kMiB}),
    [](const auto& info) { return std::string(info.param.name); });

// The cap leaves room for any real catalog: one of exactly the cap's size is
// taken, and so is one of a thousand apps.
TEST_F(SignedCatalogTest, ACatalogUpToTheCapIsTaken) {
    const QByteArray atTheCap = QByteArray::fromStdString(paddedCatalog(0));
    nlohmann::ordered_json thousand = nlohmann::ordered_json::parse(catalog().toStdString());
    const nlohmann::ordered_json app = thousand["apps"][0];
    thousand["apps"] = nlohmann::ordered_json::array();
    for (int i = 0; i < 1000; ++i) {
        nlohmann::ordered_json entry = app;
        entry["id"] = "app" + std::to_string(i);
        thousand["apps"].push_back(entry);
    }
    const QByteArray thousandApps = QByteArray::fromStdString(thousand.dump(2));
    for (const QByteArray& text : {atTheCap, thousandApps}) {
        serve(text, studioKey().sign(text));
        auto repo = repository(trustStudio());
        const Catalog taken = test::await(repo->load(remote()), 60s);
        EXPECT_EQ(repo->lastOrigin().kind, CatalogOrigin::Kind::network) << text.size();
        EXPECT_EQ(taken, CatalogRepository::parse(text));
        QFile::remove(cacheFile());
    }
}

// A replayed older edition, validly signed, is refused: the newer cached copy
// serves and stays, so updates keep being offered.
TEST_F(SignedCatalogTest, AnOlderSignedCatalogIsRefusedAndTheNewerCopyKept) {
    // The fixture is published at 2026-12-01T09:00:00Z with version 2.4.1.
    const auto edition = [](const char* updatedAt, const char* version) {
        return catalog()
            .replace("\"2026-12-01T09:00:00Z\"", QByteArray("\"") + updatedAt + "\"")
            .replace("\"2.4.1\"", QByteArray("\"") + version + "\"");
    };
    const QByteArray newer = edition("2026-12-01T09:00:00.000001Z", "2.0.0");
    const QByteArray older = edition("2026-11-01T09:00:00Z", "1.0.0");
    const QByteArray aMicrosecondOlder = edition("2026-12-01T09:00:00Z", "1.0.0");
    // The same instant in another zone is not older.
    const QByteArray sameInstant = edition("2026-12-01T11:00:00.000001+02:00", "2.0.1");

    serve(newer, studioKey().sign(newer));
    auto repo = repository(trustStudio());
    test::await(repo->load(remote()));
    const QByteArray newerSignature = test::readFile(cacheFile() + ".sig");

    struct Row {
        const char* name;
        QByteArray text;
    };
    for (const Row& row : {Row{"a month older", older}, Row{"a microsecond older", aMicrosecondOlder}}) {
        SCOPED_TRACE(row.name);
        serve(row.text, studioKey().sign(row.text));
        log.clear();
        EXPECT_EQ(test::await(repo->load(remote())), CatalogRepository::parse(newer));
        EXPECT_EQ(repo->lastOrigin().kind, CatalogOrigin::Kind::cache);
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines()[0].contains("is older than the cached one")) << log.lines()[0].toStdString();
        EXPECT_EQ(test::readFile(cacheFile()), newer);
        EXPECT_EQ(test::readFile(cacheFile() + ".sig"), newerSignature);
    }

    serve(sameInstant, studioKey().sign(sameInstant));
    EXPECT_EQ(test::await(repo->load(remote())), CatalogRepository::parse(sameInstant));
    EXPECT_EQ(repo->lastOrigin().kind, CatalogOrigin::Kind::network);
    EXPECT_EQ(test::readFile(cacheFile()), sameInstant);
}

}  // namespace
