#include <gtest/gtest.h>

#include <httplib.h>

#include <QDir>
#include <QTemporaryDir>

#include "core/catalog/catalog_repository.h"
#include "core/common/network_proxy.h"
#include "support/http_server.h"
#include "support/proxy_server.h"
#include "support/test_support.h"

using namespace ostrel;

namespace {

struct ProxyCase {
    const char* name;
    ProxyEnvironment environment;
    const char* url;
    QNetworkProxy::ProxyType type;
    const char* host = "";
    int port = 0;
};

void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }

class ProxyChoice : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyChoice, FollowsTheEnvironmentLikeOtherTools) {
    const ProxyCase& c = GetParam();
    const QNetworkProxy proxy = c.environment.proxyFor(QUrl(QString::fromUtf8(c.url)));
    EXPECT_EQ(proxy.type(), c.type);
    if (c.type != QNetworkProxy::NoProxy) {
        EXPECT_EQ(proxy.hostName(), QString::fromUtf8(c.host));
        EXPECT_EQ(proxy.port(), c.port);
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
        ProxyCase{"socks5h", {"", "socks5h://s:1", "", ""}, "https://example.org/", QNetworkProxy::Socks5Proxy, "s", 1},
        ProxyCase{"unknown proxy scheme", {"", "ftp://f:1", "", ""}, "https://example.org/", kDirect},
        ProxyCase{"no_proxy names the host", {"p:1", "", "", "example.org"}, "http://example.org/", kDirect},
        ProxyCase{"no_proxy domain covers subdomains", {"p:1", "", "", "x.com, .example.org"}, "http://a.b.example.org/", kDirect},
        ProxyCase{"no_proxy is no substring match", {"p:1", "", "", "example.org"}, "http://badexample.org/", kHttp, "p", 1},
        ProxyCase{"no_proxy star", {"p:1", "", "", "*"}, "http://example.org/", kDirect},
        ProxyCase{"no_proxy address", {"p:1", "", "", "127.0.0.1"}, "http://127.0.0.1:80/", kDirect},
        ProxyCase{"no_proxy range", {"p:1", "", "", "10.0.0.0/8"}, "http://10.2.3.4/", kDirect},
        ProxyCase{"no_proxy range misses", {"p:1", "", "", "10.0.0.0/8"}, "http://11.2.3.4/", kHttp, "p", 1},
        ProxyCase{"no_proxy ipv6", {"p:1", "", "", "[::1]"}, "http://[::1]:8080/", kDirect},
        ProxyCase{"no_proxy name is not an address", {"p:1", "", "", "localhost"}, "http://127.0.0.1/", kHttp, "p", 1}));

// The environment of this process, changed for one test and put back after.
class ScopedEnvironment {
public:
    void set(const char* name, const QByteArray& value) {
        saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qputenv(name, value);
    }
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) qputenv(it->first, *it->second);
            else qunsetenv(it->first);
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
};

class ThroughTheProxy : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"})
            if (qEnvironmentVariableIsSet(name)) environment.set(name, {});
        server.get("/v1.json", test::HttpServer::reply(200, test::fixtureCatalogText().toStdString()));
        server.start();
    }
    Catalog load() {
        const QString dir = tmp.filePath("cache");
        CatalogRepository repository([dir]() -> QCoro::Task<QString> {
            QDir().mkpath(dir);
            co_return dir;
        });
        return test::await(repository.load(RemoteCatalog{QUrl(server.url("/v1.json"))}));
    }

    ScopedEnvironment environment;
    QTemporaryDir tmp;
    test::HttpServer server;
    test::ProxyServer proxy;
};

TEST_F(ThroughTheProxy, TheCatalogIsFetchedThroughTheUsersProxy) {
    environment.set("http_proxy", proxy.url().toUtf8());
    EXPECT_EQ(load().apps.size(), 3);
    EXPECT_TRUE(proxy.forwarded(server.url("/v1.json"))) << proxy.log().toStdString();
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(ThroughTheProxy, AHostNoProxyNamesIsReachedDirectly) {
    environment.set("HTTP_PROXY", proxy.url().toUtf8());
    environment.set("NO_PROXY", "example.org,127.0.0.1");
    EXPECT_EQ(load().apps.size(), 3);
    EXPECT_FALSE(proxy.log().contains("GET http://")) << proxy.log().toStdString();
    EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace
