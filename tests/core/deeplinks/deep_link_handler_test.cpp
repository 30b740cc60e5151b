/*
 * Feeds links to DeepLinkHandler through a fake source and checks what it logs and what it asks of
 * the auth server. A link travels from the source through the handler to AuthRepository, which
 * refreshes the stored session over HTTP. The fixture builds this chain with a local server. The
 * log is the main sign of progress: handling is asynchronous, so the tests wait for a number of
 * lines before they compare anything.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/auth/auth_repository.h"
#include "core/auth/secure_store.h"
#include "core/auth/session_store.h"
#include "core/common/log.h"
#include "core/deeplinks/deep_link_handler.h"
#include "core/storage/preference_store.h"
#include "core/storage/shared_store.h"
#include "support/http_server.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// Stands in for the platform's links: a launch link set before the start, and a stream the test
// feeds while the handler runs.
class FakeLinkSource : public DeepLinkSource {
public:
    std::optional<QUrl> initial;
    bool initialFails = false;
    StreamController<QUrl> controller;
    bool subscribedBeforeInitial = false;

    QCoro::Task<std::optional<QUrl>> initialLink() override {
        // Noted at the moment the handler asks for the launch link. If it subscribed only
        // afterwards, a link arriving in between could be missed.
        subscribedBeforeInitial = controller.hasListener();
        // The co_return below makes this a coroutine, so the exception is kept in the task and
        // surfaces where the handler awaits it.
        if (initialFails) throw std::runtime_error("no launch intent");
        co_return initial;
    }
    Stream<QUrl> links() override { return controller.stream(); }
};

// A session holding access token a1. The fixture's server answers a refresh with a2, so finding a2
// later proves that the new token was stored.
const char* kSession = R"({"accessToken":"a1","refreshToken":"r1","accessTokenExpiresAt":"2026-12-14T13:00:00Z",)"
                       R"("profile":{"id":"u","email":"e@x","displayName":"E"},"issuedAt":"2026-12-14T12:00:00Z"})";

class DeepLinkTest : public ::testing::Test {
protected:
    // The server starts before the repository is built, because the repository's address is taken
    // from the running server.
    void SetUp() override {
        server.post("/api/v1/auth/refresh",
                    test::HttpServer::reply(200, R"({"accessToken":"a2","accessTokenExpiresAt":"2026-12-14T15:00:00Z",)"
                                                 R"("issuedAt":"2026-12-14T14:00:00Z"})"));
        server.start();
        shared = test::await(SharedStore::open());
        auth = std::make_shared<AuthRepository>(std::make_shared<InMemoryPreferenceStore>(), secure,
                                                std::make_shared<SessionStore>(shared),
                                                AuthConfig{QUrl(server.url("/api/v1/auth")), 2s, 3s});
        handler = std::make_shared<DeepLinkHandler>(auth, source);
    }
    // Call it before the link is handled; without it the secure store stays empty and the handler
    // finds no session.
    void signedIn() { test::await(secure->write("ostrel.private_session", kSession)); }
    // Handles links and waits until n log lines have been written.
    void startAndWait(size_t lines) {
        auto started = handler->start();
        // The assertion returns from this helper only, not from the calling test. With zero lines
        // the condition already holds, so the call just starts the handler.
        ASSERT_TRUE(test::runUntil([&] { return log.lines().size() >= lines; })) << log.lines().join('\n').toStdString();
    }

    // Declared first, so the temporary home is made before the other members and removed after
    // them.
    test::TempHome home;
    test::HttpServer server;
    std::shared_ptr<SharedStore> shared;
    std::shared_ptr<InMemorySecureStore> secure = std::make_shared<InMemorySecureStore>();
    std::shared_ptr<AuthRepository> auth;
    std::shared_ptr<FakeLinkSource> source = std::make_shared<FakeLinkSource>();
    std::shared_ptr<DeepLinkHandler> handler;
    LogCapture log;
};

TEST_F(DeepLinkTest, InitialRefreshLinkRefreshesOnceAfterSubscribing) {
    signedIn();
    // The %20 must come out as a space in the logged name.
    source->initial = QUrl("ostrel://refresh-session?for=tam%20rin");
    startAndWait(2);
    EXPECT_TRUE(source->subscribedBeforeInitial);
    EXPECT_EQ(log.lines(), (QStringList{"[DeepLink] refresh-session requested by \"tam rin\"",
                                        "[DeepLink] session refreshed for \"tam rin\""}));
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_TRUE(test::readFile(shared->root() + "/session.json").contains("\"a2\""));
}

// A link without "for" is logged as "unknown", while one with an empty "for" keeps its empty name.
// The scheme and action match in any letter case, and a further path or parameter changes nothing.
TEST_F(DeepLinkTest, CallerNameDefaultsToUnknownAndKeepsEmpty) {
    signedIn();
    startAndWait(0);
    source->controller.add(QUrl("OSTREL://Refresh-Session"));
    // Waiting for the first link's two lines before adding the second fixes the order that the
    // index checks below rely on.
    ASSERT_TRUE(test::runUntil([&] { return log.lines().size() >= 2; }));
    source->controller.add(QUrl("ostrel://refresh-session/ignored/path?for=&x=1"));
    ASSERT_TRUE(test::runUntil([&] { return log.lines().size() >= 4; }));
    EXPECT_EQ(log.lines().at(0), "[DeepLink] refresh-session requested by \"unknown\"");
    EXPECT_EQ(log.lines().at(1), "[DeepLink] session refreshed for \"unknown\"");
    EXPECT_EQ(log.lines().at(2), "[DeepLink] refresh-session requested by \"\"");
    EXPECT_EQ(server.requestCount(), 2u);
}

// A link's words reach the log escaped: a %0A cannot write a line of its own.
TEST_F(DeepLinkTest, ALinkCannotForgeALogLine) {
    startAndWait(0);
    source->controller.add(QUrl("ostrel://refresh-session?for=x%0A%5BDeepLink%5D%20session%20refreshed%20for%20%22admin%22%0D%1B%5B2K"));
    ASSERT_TRUE(test::runUntil([&] { return log.lines().size() >= 2; }));
    // In a raw string \n, \r and \e are a backslash and a letter, which is the escaped form the
    // log should hold. The quotes from the link stay as they are.
    EXPECT_EQ(log.lines().at(0), R"([DeepLink] refresh-session requested by "x\n[DeepLink] session refreshed for "admin"\r\e[2K")");
    EXPECT_EQ(log.lines().at(1), "[DeepLink] no session to refresh (user signed out)");
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains('\n') || line.contains('\r')) << line.toStdString();
}

TEST_F(DeepLinkTest, OtherActionsAndSchemes) {
    signedIn();
    startAndWait(0);
    // This one has the right action under a foreign scheme and must leave no trace, not even the
    // line about an unhandled action.
    source->controller.add(QUrl("https://refresh-session?for=x"));
    source->controller.add(QUrl("ostrel://open-project?id=1"));
    ASSERT_TRUE(test::runUntil([&] { return !log.lines().isEmpty(); }));
    // Something that shouldn't happen can't be waited for, so the loop runs a little longer to let
    // a stray line or request show itself.
    test::runFor(50ms);
    EXPECT_EQ(log.lines(), QStringList{"[DeepLink] unhandled ostrel action: \"open-project\""});
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(DeepLinkTest, SignedOutRefreshSendsNothing) {
    source->initial = QUrl("ostrel://refresh-session?for=halvo");
    startAndWait(2);
    EXPECT_EQ(log.lines().at(1), "[DeepLink] no session to refresh (user signed out)");
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(DeepLinkTest, ErrorsAreLoggedAndNeverEscape) {
    signedIn();
    source->initialFails = true;
    test::HttpServer broken;
    // The answer has status 200 but a number as its token, so the failure comes from reading the
    // answer and not from the HTTP status.
    broken.post("/api/v1/auth/refresh", test::HttpServer::reply(200, R"({"accessToken":5})"));
    broken.start();
    // Replaces the fixture's handler before any start, keeping its stores and link source but
    // pointing at the broken server.
    handler = std::make_shared<DeepLinkHandler>(
        std::make_shared<AuthRepository>(std::make_shared<InMemoryPreferenceStore>(), secure,
                                         std::make_shared<SessionStore>(shared),
                                         AuthConfig{QUrl(broken.url("/api/v1/auth")), 2s, 3s}),
        source);
    startAndWait(1);
    EXPECT_EQ(log.lines().at(0), "[DeepLink] initial link error: no launch intent");
    // The good link after this error shows that the subscription survives: its request line and
    // its failure are the third and fourth lines.
    source->controller.addError(std::make_exception_ptr(std::runtime_error("not a URI: %%")));
    source->controller.add(QUrl("ostrel://refresh-session?for=tamrin"));
    ASSERT_TRUE(test::runUntil([&] { return log.lines().size() >= 4; }));
    EXPECT_EQ(log.lines().at(1), "[DeepLink] stream error: not a URI: %%");
    EXPECT_TRUE(log.lines().at(3).startsWith("[DeepLink] refresh failed: ")) << log.lines().at(3).toStdString();
}

TEST_F(DeepLinkTest, LinksAreHandledConcurrently) {
    signedIn();
    // A barrier: the first refresh is answered only once the second has arrived, so
    // the two can only both finish at once if the handler runs them side by side.
    std::mutex mutex;
    std::condition_variable arrived;
    int requests = 0;
    bool apart = false;
    test::HttpServer slow;  // after what its handler uses, so it stops first
    slow.post("/api/v1/auth/refresh", [&](const httplib::Request&, httplib::Response& res) {
        {
            std::unique_lock lock(mutex);
            ++requests;
            arrived.notify_all();
            // wait_for releases the mutex while it waits, so the second request can enter, raise
            // the count to 2 and wake the first. If links ran one by one, the first would wait out
            // its five seconds and set apart.
            if (!arrived.wait_for(lock, std::chrono::seconds(5), [&] { return requests >= 2; })) apart = true;
        }
        res.status = 200;
        res.set_content(R"({"accessToken":"a3","accessTokenExpiresAt":"2026-12-14T15:00:00Z","issuedAt":"2026-12-14T14:00:00Z"})",
                        "application/json");
    });
    slow.start();
    handler = std::make_shared<DeepLinkHandler>(
        std::make_shared<AuthRepository>(std::make_shared<InMemoryPreferenceStore>(), secure,
                                         std::make_shared<SessionStore>(shared),
                                         AuthConfig{QUrl(slow.url("/api/v1/auth")), 2s, 3s}),
        source);
    startAndWait(0);
    source->controller.add(QUrl("ostrel://refresh-session?for=tamrin"));
    source->controller.add(QUrl("ostrel://refresh-session?for=halvo"));
    ASSERT_TRUE(test::runUntil([&] { return log.lines().size() >= 4; }, std::chrono::seconds(15)));
    EXPECT_EQ(slow.requestCount(), 2u);
    // The handlers run on the server's threads, so apart is read under the same mutex that guards
    // its writing.
    std::lock_guard lock(mutex);
    EXPECT_FALSE(apart) << "the second link waited for the first";
}

TEST(DeepLinkHandler, ProviderNeedsItsOverride) {
    test::expectOverrideMessage(deepLinkHandlerProvider, "Override deepLinkHandlerProvider from main()");
}

}  // namespace
