/*
 * Checks how the proxy variables of the environment decide the route of a request, at three
 * levels. ProxyChoice and the first UnusableProxy test ask routeFor directly, with no network. The
 * second UnusableProxy test sends requests through a QNetworkAccessManager and reads the error and
 * the log. ThroughTheProxy loads a catalog from a local server, with a local proxy beside it, and
 * tells from the proxy's log and the server's request count which way the request went.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include "core/catalog/catalog_repository.h"
#include "core/common/log.h"
#include "core/common/network_proxy.h"
#include "support/http_server.h"
#include "support/proxy_server.h"
#include "support/test_support.h"

using namespace ostrel;

namespace {

// GoogleTest accepts only letters, digits and underscores in a parameter name, so "all of 127/8"
// becomes "all_of_127_8". Names must still differ after this replacement.
std::string testName(std::string words) {
    for (char& ch : words)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return words;
}

struct ProxyCase {
    const char* name;
    // The four strings are, in order, http_proxy, https_proxy, all_proxy and no_proxy.
    ProxyEnvironment environment;
    const char* url;
    QNetworkProxy::ProxyType type;
    // Cases that go direct leave out the host and port, since the test does not compare them.
    const char* host = "";
    int port = 0;
};

void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }

class ProxyChoice : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyChoice, FollowsTheEnvironmentLikeOtherTools) {
    const ProxyCase& c = GetParam();
    const ProxyEnvironment::Route route = c.environment.routeFor(QUrl(QString::fromUtf8(c.url)));
    // Every case here must give a usable route, so a problem fails the test even when the proxy
    // type happens to match.
    EXPECT_EQ(route.problem, QString());
    EXPECT_EQ(route.proxy.type(), c.type);
    if (c.type != QNetworkProxy::NoProxy) {
        EXPECT_EQ(route.proxy.hostName(), QString::fromUtf8(c.host));
        EXPECT_EQ(route.proxy.port(), c.port);
    }
}

constexpr auto kDirect = QNetworkProxy::NoProxy;
constexpr auto kHttp = QNetworkProxy::HttpProxy;

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyChoice,
    ::testing::Values(
        ProxyCase{"nothing set", {}, "https://example.org/", kDirect},
        ProxyCase{"http uses http_proxy", {"http://p:3128", "", "", ""}, "http://example.org/", kHttp, "p", 3128},
        ProxyCase{"https needs https_proxy", {"http://p:3128", "", "", ""}, "https://example.org/", kDirect},
        ProxyCase{"https uses https_proxy", {"", "s:8080", "", ""}, "https://example.org/", kHttp, "s", 8080},
        ProxyCase{"all_proxy is the fallback", {"", "", "a:9", ""}, "https://example.org/", kHttp, "a", 9},
        ProxyCase{"port defaults to 1080", {"", "", "a", ""}, "http://example.org/", kHttp, "a", 1080},
        ProxyCase{"an empty port is the default", {"", "", "http://a:/", ""}, "http://example.org/", kHttp, "a", 1080},
        ProxyCase{"socks5h", {"", "socks5h://s:1", "", ""}, "https://example.org/", QNetworkProxy::Socks5Proxy, "s", 1},
        ProxyCase{"no_proxy names the host", {"p:1", "", "", "example.org"}, "http://example.org/", kDirect},
        ProxyCase{"no_proxy domain covers subdomains", {"p:1", "", "", "x.com, .example.org"}, "http://a.b.example.org/", kDirect},
        ProxyCase{"no_proxy is no substring match", {"p:1", "", "", "example.org"}, "http://badexample.org/", kHttp, "p", 1},
        ProxyCase{"no_proxy star", {"p:1", "", "", "*"}, "http://example.org/", kDirect},
        ProxyCase{"no_proxy address", {"p:1", "", "", "10.1.2.3"}, "http://10.1.2.3:80/", kDirect},
        ProxyCase{"no_proxy range", {"p:1", "", "", "10.0.0.0/8"}, "http://10.2.3.4/", kDirect},
        ProxyCase{"no_proxy range misses", {"p:1", "", "", "10.0.0.0/8"}, "http://11.2.3.4/", kHttp, "p", 1},
        ProxyCase{"no_proxy ipv6", {"p:1", "", "", "[fd00::7]"}, "http://[fd00::7]:8080/", kDirect},
        ProxyCase{"no_proxy name is not an address", {"p:1", "", "", "localhost"}, "http://192.168.1.1/", kHttp, "p", 1},
        // A name and the same name with a trailing dot are one host.
        ProxyCase{"no_proxy covers the host with a dot", {"p:1", "", "", "example.org"}, "http://example.org./", kDirect},
        ProxyCase{"no_proxy entry with a dot", {"p:1", "", "", "example.org."}, "http://example.org/", kDirect},
        ProxyCase{"no_proxy domain with dots", {"p:1", "", "", ".example.org."}, "http://a.example.org./", kDirect},
        ProxyCase{"a dot is still no substring match", {"p:1", "", "", "example.org."}, "http://badexample.org./", kHttp, "p", 1},
        // Loopback is this machine: never a proxy's business, whatever no_proxy says.
        ProxyCase{"loopback address", {"p:1", "", "", ""}, "http://127.0.0.1:8080/", kDirect},
        ProxyCase{"all of 127/8", {"p:1", "", "", "example.org"}, "http://127.3.4.5/", kDirect},
        ProxyCase{"ipv6 loopback", {"p:1", "", "", ""}, "http://[::1]:9/", kDirect},
        ProxyCase{"ipv4-mapped loopback", {"p:1", "", "", ""}, "http://[::ffff:127.0.0.1]/", kDirect},
        ProxyCase{"localhost", {"", "", "a:9", ""}, "https://localhost:9/", kDirect},
        ProxyCase{"localhost with a dot", {"p:1", "", "", ""}, "http://LocalHost./", kDirect},
        ProxyCase{"loopback past an unusable setting", {"socks4://s:1", "", "", ""}, "http://127.0.0.1/", kDirect},
        ProxyCase{"a name that only starts like localhost", {"p:1", "", "", ""}, "http://localhost.example.org/", kHttp, "p", 1}),
    [](const auto& info) { return testName(info.param.name); });

// A setting that cannot be used: the request fails, it never quietly goes
// direct past the proxy the user asked for.
struct UnusableCase {
    const char* name;
    ProxyEnvironment environment;
    const char* url;  // a host that no direct attempt could reach
    // The variable at fault; both the problem text and the log line have to begin with it.
    const char* setting;
    // A fragment of the problem text, not all of it, so the wording around it may change.
    const char* reason;
};

void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }

// Both UnusableProxy tests run over this table. Ports must lie between 1 and 65535, so 0, 99999
// and 123456 all fail. The last entry fails on its port while carrying a user name and password,
// which shows whether the message quotes the setting.
const UnusableCase kUnusable[] = {
    {"https proxy", {"", "https://p:3128", "", ""}, "https://ostrel.invalid/", "https_proxy", "unsupported scheme \"https\""},
    {"socks4", {"socks4://s:1080", "", "", ""}, "http://ostrel.invalid/", "http_proxy", "unsupported scheme \"socks4\""},
    {"socks4a", {"", "socks4a://s", "", ""}, "https://ostrel.invalid/", "https_proxy", "unsupported scheme \"socks4a\""},
    {"ftp", {"", "", "ftp://f:1", ""}, "https://ostrel.invalid/", "all_proxy", "unsupported scheme \"ftp\""},
    {"port out of range", {"p:99999", "", "", ""}, "http://ostrel.invalid/", "http_proxy", "port"},
    {"port zero", {"http://p:0", "", "", ""}, "http://ostrel.invalid/", "http_proxy", "port"},
    {"port not a number", {"", "", "p:proxy", ""}, "http://ostrel.invalid/", "all_proxy", "port"},
    {"no host", {"http://:3128", "", "", ""}, "http://ostrel.invalid/", "http_proxy", "no host"},
    {"not an address", {"http://p q:1", "", "", ""}, "http://ostrel.invalid/", "http_proxy", "not a proxy address"},
    {"credentials stay unsaid", {"http://olena:s3cret@p:123456", "", "", ""}, "http://ostrel.invalid/", "http_proxy", "port"},
};

class UnusableProxy : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableProxy, IsAProblemNamingTheSetting) {
    const UnusableCase& c = GetParam();
    const ProxyEnvironment::Route route = c.environment.routeFor(QUrl(QString::fromUtf8(c.url)));
    EXPECT_TRUE(route.problem.startsWith(QString::fromUtf8(c.setting) + " cannot be used")) << route.problem.toStdString();
    EXPECT_TRUE(route.problem.contains(QString::fromUtf8(c.reason))) << route.problem.toStdString();
    // These strings occur only in the credentials case; for the others the check passes trivially.
    for (const char* secret : {"olena", "s3cret", "123456"}) EXPECT_FALSE(route.problem.contains(secret));
}

// Takes the same cases through the real process environment and a real request, to show that the
// problem found by routeFor stops the request and is reported.
TEST_P(UnusableProxy, FailsTheRequestWithALogLine) {
    const UnusableCase& c = GetParam();
    test::ScopedEnvironment environment;
    // Proxy variables inherited from the machine running the tests would change the route, so they
    // are cleared before the case's own are set.
    environment.clearProxies();
    // An empty field leaves its variable unset. no_proxy is not copied because it is empty
    // throughout the table.
    for (const auto& [name, value] : {std::pair{"http_proxy", c.environment.httpProxy},
                                      {"https_proxy", c.environment.httpsProxy},
                                      {"all_proxy", c.environment.allProxy}})
        if (!value.isEmpty()) environment.set(name, value);
    QNetworkAccessManager network;
    followTheUsersProxy(network);
    // Capturing starts before the request is sent, so a line logged while it is being set up is
    // caught too.
    LogCapture log;
    // The caller owns a reply from QNetworkAccessManager. Declared after the manager, this one is
    // destroyed before it.
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(QString::fromUtf8(c.url)))));
    ASSERT_TRUE(test::runUntil([&] { return reply->isFinished(); }, std::chrono::seconds(30)));
    // Refused before any connection: a direct attempt would have been HostNotFoundError.
    EXPECT_EQ(reply->error(), QNetworkReply::ProxyNotFoundError) << reply->errorString().toStdString();
    // Exactly one line is expected, so neither a silent failure nor a repeated message passes. The
    // ASSERT also guards the index below.
    ASSERT_EQ(log.lines().size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(log.lines()[0].startsWith("[Config] " + QString::fromUtf8(c.setting) + " cannot be used"))
        << log.lines()[0].toStdString();
    // The log is held to the same rule as the problem text: the credentials must not show up in
    // it.
    for (const char* secret : {"olena", "s3cret"}) EXPECT_FALSE(log.lines()[0].contains(secret));
}

// The display names contain spaces, which GoogleTest refuses in test names, so they pass through
// testName.
INSTANTIATE_TEST_SUITE_P(Values, UnusableProxy, ::testing::ValuesIn(kUnusable),
                         [](const auto& info) { return testName(info.param.name); });

// The catalog's server stands behind two names: its loopback address, and
// catalog.test, which only the proxy knows how to reach.
class ThroughTheProxy : public ::testing::Test {
protected:
    // The order matters: the handler is registered before the server starts, and the proxy is
    // built last because it needs the port the server is listening on.
    void SetUp() override {
        environment.clearProxies();
        // The proxy hands catalog.test on in the absolute form a proxy is asked in.
        server.get(R"((http://catalog\.test(:80)?)?/v1\.json)",
                   test::HttpServer::reply(200, test::fixtureCatalogText().toStdString()));
        server.start();
        // Hosts ending in .test are sent to the local server, whatever address their name would
        // have.
        proxy = std::make_unique<test::ProxyServer>(test::ProxyServer::Upstream{".test", server.port()});
    }
    // Builds a new repository for each call and waits for the load to finish, so the repository
    // outlives the work it started. A failed load leaves here as an exception.
    Catalog load(const QString& url) {
        const QString dir = tmp.filePath("cache");
        // A coroutine lambda reads its captures from the closure object, not from its own frame,
        // so that object must live until the coroutine has finished.
        CatalogRepository repository([dir]() -> QCoro::Task<QString> {
            QDir().mkpath(dir);
            co_return dir;
        });
        return test::await(repository.load(RemoteCatalog{QUrl(url)}));
    }

    // The .test domain is reserved and has no public addresses, so a load by this name can succeed
    // only through the proxy.
    const QString kByName = QStringLiteral("http://catalog.test/v1.json");
    test::ScopedEnvironment environment;
    QTemporaryDir tmp;
    test::HttpServer server;
    // Members are destroyed in reverse order, so the proxy goes before the server it forwards to.
    std::unique_ptr<test::ProxyServer> proxy;
};

TEST_F(ThroughTheProxy, TheCatalogIsFetchedThroughTheUsersProxy) {
    environment.set("http_proxy", proxy->url().toUtf8());
    EXPECT_EQ(load(kByName).apps.size(), 3);
    // The proxy's log shows that the request passed through it, and the count of one shows that it
    // reached the server once, with no second direct attempt.
    EXPECT_TRUE(proxy->forwarded(kByName)) << proxy->log().toStdString();
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(ThroughTheProxy, AHostNoProxyNamesIsReachedDirectly) {
    environment.set("HTTP_PROXY", proxy->url().toUtf8());
    environment.set("NO_PROXY", "example.org,127.0.0.1");
    EXPECT_EQ(load(server.url("/v1.json")).apps.size(), 3);
    EXPECT_FALSE(proxy->log().contains("GET http://")) << proxy->log().toStdString();
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(ThroughTheProxy, ALoopbackHostIsReachedDirectlyWhateverTheSettings) {
    // No no_proxy is set here, so only the loopback rule can keep the request away from the two
    // proxy settings.
    environment.set("http_proxy", proxy->url().toUtf8());
    environment.set("all_proxy", proxy->url().toUtf8());
    EXPECT_EQ(load(server.url("/v1.json")).apps.size(), 3);
    EXPECT_FALSE(proxy->log().contains("GET http://")) << proxy->log().toStdString();
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(ThroughTheProxy, AnUnusableSettingFailsTheCatalogInsteadOfGoingDirect) {
    // The unusable setting points at the port of the real server, which also answers full URLs. If
    // the scheme were ignored and the address used as an HTTP proxy, the load would succeed and
    // the request count would give it away.
    environment.set("http_proxy", "socks4://127.0.0.1:" + QByteArray::number(server.port()));
    LogCapture log;
    EXPECT_ANY_THROW(load(kByName));
    // Filtering allows for other lines logged by the failing load; only the one about the setting
    // has to appear exactly once.
    EXPECT_TRUE(log.lines().filter("[Config] http_proxy cannot be used").size() == 1) << log.lines().join('\n').toStdString();
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(proxy->log().contains("GET http://")) << proxy->log().toStdString();
}

}  // namespace
