/*
 * Drives AuthRepository against small HTTP servers started inside the test, with in-memory
 * preference and secure stores and a shared store opened on disk. A sign-in posts to /login, goes
 * on to /register after a 401, and leaves two copies of the session: a full one in the secure
 * store and one without the refresh token in the shared file. Refresh and sign-out start from the
 * secure copy, so their tests plant it first. The checks then look at the requests the servers
 * recorded, the state of both copies, and the log lines. Two parameterised suites put the same
 * four service steps through the fixture's run(), once with redirects and once with unbounded
 * answers.
 */
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QHostInfo>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/auth/auth_repository.h"
#include "core/auth/secure_store.h"
#include "core/auth/session_store.h"
#include "core/common/log.h"
#include "core/storage/preference_store.h"
#include "core/storage/shared_store.h"
#include "support/http_server.h"
#include "support/proxy_server.h"
#include "support/test_support.h"
#include "support/tls_certificate.h"

using namespace ostrel;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// Shown when no connection came about, as with a closed port. kUnavailable is for a connection
// that was made but gave no usable answer: silence, a body cut short, or a redirect that was not
// followed.
const QString kConnect = "Не вдалося зʼєднатися з Ostrel ID. Перевір мережу і спробуй ще раз.";
const QString kUnavailable = "Сервіс тимчасово недоступний. Спробуй за хвилину.";

// An empty `refresh` becomes JSON null, not an empty string, which is how the tests build a
// session that cannot be renewed. Equal arguments give equal text, and the refresh tests depend on
// that when they compare the stored session with a second call.
std::string sessionBody(const std::string& access = "access-1", const std::string& refresh = "refresh-1") {
    return Json{{"accessToken", access},
                {"refreshToken", refresh.empty() ? Json(nullptr) : Json(refresh)},
                {"accessTokenExpiresAt", "2026-12-14T13:00:00.000Z"},
                {"profile", {{"id", "u-1"}, {"email", "olena.koval@example.com"}, {"displayName", "Olena Koval"},
                             {"avatarUrl", nullptr}, {"plan", "Pro"}, {"planRenewsAt", nullptr}}},
                {"issuedAt", "2026-12-14T12:00:00.000Z"}}
        .dump();
}

// GoogleTest builds a new fixture for each test, so stores and request counts start empty. Within
// one test they are shared: every repository made by repository() works on the same three stores,
// and loops that need a count per round create their own server.
class AuthRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        shared = test::await(SharedStore::open());
        sessionStore = std::make_shared<SessionStore>(shared);
    }

    // With an empty `baseUrl` the fixture's server is used and started on first need; a given URL
    // leaves that server alone. For example, repository({}, 2s, 300ms) talks to the fixture's
    // server but waits just 300 ms for an answer.
    std::shared_ptr<AuthRepository> repository(QString baseUrl = {}, std::chrono::milliseconds connect = 2s,
                                               std::chrono::milliseconds receive = 3s,
                                               std::chrono::milliseconds deadline = 30s) {
        if (baseUrl.isEmpty()) {
            if (!server.port()) server.start();
            baseUrl = server.url("/api/v1/auth");
        }
        return std::make_shared<AuthRepository>(preferences, secure, sessionStore,
                                                AuthConfig{QUrl(baseUrl), connect, receive, deadline});
    }

    // Turns a failed sign-in into its message. Success returns a marker text that matches no
    // expected message, so it shows up as a mismatch, while other exception types pass through and
    // fail the test. The password has a space at both ends so that request bodies reveal any
    // trimming.
    QString signInError(AuthRepository& repo, const QString& email = "olena.koval@example.com") {
        try {
            test::await(repo.signIn(email, " pass word "));
        } catch (const AuthException& e) {
            return e.message();
        }
        return "no AuthException";
    }

    // Writes the raw text past the repository, so a test can also plant something that is not a
    // session.
    void storePrivate(const std::string& body) {
        test::await(secure->write("ostrel.private_session", QString::fromStdString(body)));
    }

    // Serves `answer` to one step's request on `service` (the steps before it
    // go well), runs the operation and says how it ended: the sign-in's
    // error, or what refresh and sign-out left behind.
    QString run(const char* step, test::HttpServer& service, test::HttpServer::Handler answer,
                std::chrono::milliseconds deadline = 30s) {
        const std::string path = step;
        // Registration is reached through a login answered with 401, so that answer has to be in
        // place before the step under test can happen.
        if (path == "/register") service.post("/api/v1/auth/login", test::HttpServer::reply(401, "{}"));
        service.post("/api/v1/auth" + path, std::move(answer));
        service.start();
        auto repo = repository(service.url("/api/v1/auth"), 2s, 3s, deadline);
        // Both sign-in steps end here, before a private session is planted; refresh and sign-out
        // need one to have anything to send.
        if (path == "/login" || path == "/register") return signInError(*repo);
        storePrivate(sessionBody());
        if (path == "/refresh") {
            const auto session = test::await(repo->refresh());
            if (!session) return "nothing";
            // Two things must hold: the old token came back and no shared file was written. If the
            // token were still access-1 but the file existed, the result would read "renewed to
            // access-1" and match no expected ending.
            const bool kept = session->accessToken == "access-1" && !QFile::exists(sessionStore->file());
            return kept ? "kept the old session" : "renewed to " + session->accessToken;
        }
        test::await(repo->signOut());
        return secure->contains("ostrel.private_session") ? "still signed in" : "signed out";
    }

    // No line may carry the password, the e-mail or a token.
    static void expectNoSecrets(const LogCapture& log) {
        // The match is case-sensitive: "olena" finds the start of the e-mail address but not the
        // display name "Olena Koval".
        for (const QString& line : log.lines())
            for (const char* secret : {"pass word", "olena", "access-1", "refresh-1"})
                EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }

    // Declared first, so it is constructed before the stores and the server and destroyed after
    // them.
    test::TempHome home;
    std::shared_ptr<SharedStore> shared;
    std::shared_ptr<SessionStore> sessionStore;
    // The fixture keeps its own pointers to both in-memory stores, which lets a test plant data
    // and inspect it without going through the repository.
    std::shared_ptr<InMemoryPreferenceStore> preferences = std::make_shared<InMemoryPreferenceStore>();
    std::shared_ptr<InMemorySecureStore> secure = std::make_shared<InMemorySecureStore>();
    test::HttpServer server;
};

TEST_F(AuthRepositoryTest, InvalidEmailFailsBeforeAnyRequest) {
    // This also starts the server, so the count of zero below comes from a server that could have
    // been reached.
    auto repo = repository();
    for (const QString email : {"", "   ", "olena.example.com"})
        EXPECT_EQ(signInError(*repo, email), "Введи коректний email");
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(AuthRepositoryTest, UnknownAddressIsRegisteredAndBothCopiesAreStored) {
    server.post("/api/v1/auth/login", test::HttpServer::reply(401, R"({"message":"unknown"})"));
    server.post("/api/v1/auth/register", test::HttpServer::reply(201, sessionBody()));
    auto repo = repository();
    // The address is trimmed before it is sent, while the password keeps its spaces. The display
    // name in the registration body is derived from the address: olena.koval becomes "Olena
    // Koval".
    const UserSession s = test::await(repo->signIn("  olena.koval@example.com ", " pass word "));
    EXPECT_EQ(s.refreshToken, QString("refresh-1"));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, R"({"email":"olena.koval@example.com","password":" pass word "})");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[1].path, "/api/v1/auth/register");
    EXPECT_EQ(requests[1].body,
              R"({"displayName":"Olena Koval","email":"olena.koval@example.com","password":" pass word "})");

    const auto privateCopy = test::await(repo->readPrivateSession());
    ASSERT_TRUE(privateCopy);
    EXPECT_EQ(privateCopy->refreshToken, QString("refresh-1"));
    // The shared file keeps the key with a null value; the refresh token itself stays in the
    // private copy. Apart from that field, the shared session must equal the one signIn returned.
    EXPECT_TRUE(test::readFile(sessionStore->file()).contains("\"refreshToken\":null"));
    EXPECT_EQ(sessionStore->readNow(), s.copyWith({.refreshToken = std::optional<QString>()}));
}

// One row of the message table: what the service answers to login and, where the flow gets that
// far, to registration, with the text the user should see.
struct StatusCase {
    const char* name;
    int loginStatus;
    std::string loginBody;
    std::string loginType;
    int registerStatus;  // 0: no registration expected
    std::string registerBody;
    QString expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StatusCase. Failures then print the row's name instead of raw bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class AuthStatus : public AuthRepositoryTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(AuthStatus, MapsToTheUsersMessage) {
    const auto& c = GetParam();
    server.post("/api/v1/auth/login", test::HttpServer::reply(c.loginStatus, c.loginBody, c.loginType));
    // Registered even when registerStatus is 0, so an unexpected registration is recorded and the
    // count below becomes 2 instead of 1.
    server.post("/api/v1/auth/register", test::HttpServer::reply(c.registerStatus, c.registerBody));
    auto repo = repository();
    EXPECT_EQ(signInError(*repo), c.expected);
    EXPECT_EQ(server.requestCount(), c.registerStatus ? 2u : 1u);
    // A failed sign-in must leave neither copy behind, whichever of the two requests failed.
    EXPECT_FALSE(QFile::exists(sessionStore->file()));
    EXPECT_FALSE(secure->contains("ostrel.private_session"));
}

// A string `message` in an application/json answer is shown as it is, even when empty; a number,
// or the same JSON sent as text/plain, falls back to the fixed text for the status. Registration
// differs in two ways: 409 after a 401 login means the account exists, so it reads as a wrong
// password whatever the message says, and a 200 with a complete session still counts as failure
// because 201 is expected. Row names become test names, so they may hold letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(
    Messages, AuthStatus,
    ::testing::Values(
        StatusCase{"login400WithMessage", 400, R"({"message":"Пароль закороткий"})", "application/json", 0, "", "Пароль закороткий"},
        StatusCase{"login400WithEmptyMessage", 400, R"({"message":""})", "application/json", 0, "", ""},
        StatusCase{"login400NumericMessage", 400, R"({"message":42})", "application/json", 0, "", "Перевір введені дані"},
        StatusCase{"login400MessageAsText", 400, R"({"message":"x"})", "text/plain", 0, "", "Перевір введені дані"},
        StatusCase{"login503Text", 503, "Service Unavailable", "text/plain", 0, "", "Сервіс недоступний. Спробуй пізніше."},
        StatusCase{"login500WithMessage", 500, R"({"message":"Техроботи"})", "application/json", 0, "", "Техроботи"},
        StatusCase{"login200TextBody", 200, "ok", "text/plain", 0, "", "Несподівана відповідь сервера"},
        StatusCase{"login200JsonArray", 200, "[]", "application/json", 0, "", "Несподівана відповідь сервера"},
        StatusCase{"register409IgnoresMessage", 401, "", "text/plain", 409, R"({"message":"exists"})", "Невірний пароль"},
        StatusCase{"register400", 401, "", "text/plain", 400, "{}", "Перевір введені дані"},
        StatusCase{"register400WithMessage", 401, "", "text/plain", 400, R"({"message":"Поганий email"})", "Поганий email"},
        StatusCase{"register200", 401, "", "text/plain", 200, sessionBody(), "Не вдалося створити акаунт"},
        StatusCase{"register500", 401, "", "text/plain", 500, "oops", "Не вдалося створити акаунт"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthRepositoryTest, IllTypedSessionIsAnOrdinaryError) {
    server.post("/api/v1/auth/login", test::HttpServer::reply(200, R"({"accessToken":7,"profile":{}})"));
    auto repo = repository();
    // The inner catch matters if AuthException were ever derived from JsonError: EXPECT_THROW
    // alone would accept it. An answer of the wrong shape has to surface as a JsonError, here from
    // a numeric accessToken.
    EXPECT_THROW(
        {
            try {
                test::await(repo->signIn("a@b.c", "p"));
            } catch (const AuthException&) {
                FAIL() << "must not be an AuthException";
            }
        },
        json::JsonError);
}

TEST_F(AuthRepositoryTest, TransportFailuresHaveTheirTwoMessages) {
    // Nothing listens on this port, so the connection is refused without waiting for a limit.
    auto refused = repository(QStringLiteral("http://127.0.0.1:%1/api/v1/auth").arg(test::closedPort()));
    EXPECT_EQ(signInError(*refused), kConnect);

    test::BlackholePort blackhole;
    // The 300 ms limit is for connecting and the 5 s one for receiving. The connect message shows
    // that the attempt counted as never having connected.
    auto hanging = repository(QStringLiteral("http://127.0.0.1:%1/api/v1/auth").arg(blackhole.port()), 300ms, 5s);
    EXPECT_EQ(signInError(*hanging), kConnect);

    // Here the connection succeeds and the answer does not come, so the 300 ms receive limit ends
    // the wait and the other message is due.
    server.post("/api/v1/auth/login", server.stall());
    auto silent = repository({}, 2s, 300ms);
    EXPECT_EQ(signInError(*silent), kUnavailable);

    // Networks that cannot be reached: no route (an address kept for documentation)
    // is either refused at once or never answers; both are "cannot connect".
    for (const QString& unreachable : {QStringLiteral("http://[2001:db8::1]:9/api/v1/auth"),
                                       QStringLiteral("http://192.0.2.1:9/api/v1/auth")})
        EXPECT_EQ(signInError(*repository(unreachable, 300ms, 2s)), kConnect) << unreachable.toStdString();
}

// A 200 whose body then breaks off is no answer: never a session from half a document.
TEST_F(AuthRepositoryTest, AnAnswerCutOffAfterItsHeadersIsATransportFailure) {
    const std::string body = sessionBody();
    // Status and headers say success, but half the document is missing, so the 200 alone must not
    // decide the outcome.
    server.post("/api/v1/auth/login", server.cutShort(200, body, body.size() / 2));
    EXPECT_EQ(signInError(*repository()), kUnavailable);

    test::HttpServer silent;
    // One byte is held back, the closing brace. Even a document this close to complete must not
    // yield a session, and no shared file may appear.
    silent.post("/api/v1/auth/login", silent.cutShort(200, body, body.size() - 1, 3000));
    silent.start();
    EXPECT_EQ(signInError(*repository(silent.url("/api/v1/auth"), 2s, 300ms)), kUnavailable);
    EXPECT_FALSE(QFile::exists(sessionStore->file()));
}

// Each request of the account service, and how its operation ends when that
// request's answer is refused or cut off.
struct Step {
    // Begins with a slash. The same text serves as the end of the URL, as part of the expected log
    // line and, without the slash, as the test name.
    const char* path;
    // Compared with what run() returns: an error message for the sign-in steps, a description of
    // the remaining state for the other two.
    QString ending;
};

void PrintTo(const Step& s, std::ostream* os) { *os << s.path; }

// Must stay below kUnavailable: the rows copy that string during static initialisation, which
// follows the order of definition within a file. Both suites share the table because a refused
// redirect and a cut-off answer end an operation the same way.
const Step kSteps[] = {
    {"/login", kUnavailable},
    {"/register", kUnavailable},
    {"/refresh", "kept the old session"},  // as when the service cannot be reached
    {"/logout", "signed out"},
};

// Skips the slash, which GoogleTest does not allow in a test name: "/login" gives "login".
std::string stepName(const ::testing::TestParamInfo<Step>& info) { return info.param.path + 1; }

class AuthRedirect : public AuthRepositoryTest, public ::testing::WithParamInterface<Step> {};

// Another origin is another host, another port or another scheme: the
// password, the e-mail and both tokens reach none of them.
TEST_P(AuthRedirect, NothingFollowsARedirectOffTheOrigin) {
    const Step& step = GetParam();
    // Both objects live through the whole loop, since each https server built below uses this
    // certificate's files.
    const test::TlsCertificate certificate;
    const test::TrustedCertificate trusted(certificate);
    // Without the downgrade, both servers speak http on the same host and differ by port alone.
    // With it, the scheme differs as well. Five statuses in two modes make ten rounds for each
    // step.
    for (const bool downgrade : {false, true}) {
        for (const int status : {301, 302, 303, 307, 308}) {
            SCOPED_TRACE(std::to_string(status) + (downgrade ? " from https to http" : " to another port"));
            test::HttpServer other;  // answers anything, as a thief would
            // The other server would answer with a valid session, so a followed redirect cannot
            // pass unnoticed: login would end in "no AuthException" and refresh in "renewed to
            // stolen-access". GET is answered too, because some of these statuses turn a POST into
            // a GET.
            other.post(".*", test::HttpServer::reply(200, sessionBody("stolen-access", "stolen-refresh")));
            other.get(".*", test::HttpServer::reply(200, sessionBody("stolen-access", "stolen-refresh")));
            other.start();
            auto service = downgrade
                               ? std::make_unique<test::HttpServer>(certificate.certificateFile(), certificate.keyFile())
                               : std::make_unique<test::HttpServer>();
            // Created anew in each round, so the count of exactly one line below belongs to this
            // status and mode.
            LogCapture log;
            const std::string target = other.url(QStringLiteral("/api/v1/auth") + step.path).toStdString();
            EXPECT_EQ(run(step.path, *service, test::HttpServer::redirect(status, target)), step.ending);
            EXPECT_EQ(other.requestCount(), 0u);
            // run() writes no shared file itself, so a file here could only come from a session
            // the repository accepted.
            EXPECT_FALSE(QFile::exists(sessionStore->file()));
            // An assertion rather than an expectation, because the next check indexes the first
            // line.
            ASSERT_EQ(log.lines().size(), 1) << log.lines().join('\n').toStdString();
            EXPECT_TRUE(log.lines()[0].startsWith(QStringLiteral("[Account] %1: a redirect to %2 was not followed")
                                                      .arg(step.path, other.url())))
                << log.lines()[0].toStdString();
            expectNoSecrets(log);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, AuthRedirect, ::testing::ValuesIn(kSteps), stepName);

TEST_F(AuthRepositoryTest, ARedirectWithinTheOriginIsFollowed) {
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        test::HttpServer service;
        service.post("/api/v1/auth/login", test::HttpServer::redirect(status, "/api/v1/auth/moved/login"));
        // The target answers both POST and GET with the same session, so the sign-in can succeed
        // whichever method the status leads to.
        service.post("/api/v1/auth/moved/login", test::HttpServer::reply(200, sessionBody()));
        service.get("/api/v1/auth/moved/login", test::HttpServer::reply(200, sessionBody()));
        service.start();
        auto repo = repository(service.url("/api/v1/auth"));
        EXPECT_EQ(test::await(repo->signIn("olena.koval@example.com", " pass word ")).accessToken, "access-1");
        const auto requests = service.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].path, "/api/v1/auth/moved/login");
        // 307 and 308 keep the method and the body; the others become a GET.
        if (status >= 307) EXPECT_EQ(requests[1].body, R"({"email":"olena.koval@example.com","password":" pass word "})");
    }

    // A hop within the origin earns no trust for the next one.
    test::HttpServer other;
    other.post(".*", test::HttpServer::reply(200, sessionBody()));
    other.start();
    test::HttpServer service;
    service.post("/api/v1/auth/login", test::HttpServer::redirect(307, "/api/v1/auth/hop"));
    // The first hop is a path on the same server, the second a full URL on another port. Expected
    // are two requests here, login and hop, and none on the other server.
    service.post("/api/v1/auth/hop", test::HttpServer::redirect(307, other.url("/api/v1/auth/login").toStdString()));
    service.start();
    // Had the second hop been followed, the valid session waiting there would have turned this
    // into "no AuthException".
    EXPECT_EQ(signInError(*repository(service.url("/api/v1/auth"))), kUnavailable);
    EXPECT_EQ(service.requestCount(), 2u);
    EXPECT_EQ(other.requestCount(), 0u);
}

class AuthBudget : public AuthRepositoryTest, public ::testing::WithParamInterface<Step> {};

// 64 KiB and the deadline bound every answer: an endless one stops at the
// cap, a trickle at the deadline.
TEST_P(AuthBudget, EndlessAndTricklingAnswersEndWithinTheirBudget) {
    const Step& step = GetParam();
    for (const bool endless : {true, false}) {
        SCOPED_TRACE(endless ? "endless" : "trickling");
        test::HttpServer service;
        // The endless body opens a JSON string that is not closed, so no prefix of it is a
        // complete document.
        auto answer = endless ? service.endless(200, "application/json", R"({"message":")")
                              : service.trickle(200, "application/json", "{", 50);
        LogCapture log;
        // The deadline of 1 s is shorter than the 3 s receive time run() sets, so the total time
        // is the limit that ends the trickle.
        EXPECT_EQ(run(step.path, service, std::move(answer), 1s), step.ending);
        // What the sockets held besides: far below the endless stream's 8 GiB.
        EXPECT_LT(service.bytesSent(), 64u << 20) << service.bytesSent();
        EXPECT_FALSE(QFile::exists(sessionStore->file()));
        ASSERT_EQ(log.lines().size(), 1) << log.lines().join('\n').toStdString();
        EXPECT_TRUE(log.lines()[0].startsWith(QStringLiteral("[Account] %1: the answer was cut off").arg(step.path)))
            << log.lines()[0].toStdString();
        expectNoSecrets(log);
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, AuthBudget, ::testing::ValuesIn(kSteps), stepName);

TEST_F(AuthRepositoryTest, ALoopbackServiceIsNeverReachedThroughTheUsersProxy) {
    test::ProxyServer proxy;
    test::ScopedEnvironment environment;
    // Clearing comes first: it removes settings inherited from the machine, and done later it
    // would drop the two set here.
    environment.clearProxies();
    environment.set("http_proxy", proxy.url().toUtf8());
    environment.set("all_proxy", proxy.url().toUtf8());
    server.post("/api/v1/auth/login", test::HttpServer::reply(200, sessionBody()));
    server.start();
    // localhost only where the system names it (a bare root without /etc/hosts does not).
    QStringList hosts{"127.0.0.1"};
    if (QHostInfo::fromName("localhost").addresses().contains(QHostAddress(QHostAddress::LocalHost))) hosts << "localhost";
    for (const QString& host : hosts) {
        // Each host name is tried on its own, since a rule that knows just the numeric address
        // would still send "localhost" to the proxy.
        auto repo = repository(QStringLiteral("http://%1:%2/api/v1/auth").arg(host).arg(server.port()));
        EXPECT_EQ(test::await(repo->signIn("olena.koval@example.com", " pass word ")).accessToken, "access-1")
            << host.toStdString();
    }
    EXPECT_EQ(server.requestCount(), static_cast<size_t>(hosts.size()));
    // A client using a proxy for plain http puts the full URL in the request line, so this text in
    // the proxy's log would betray a request sent that way.
    EXPECT_FALSE(proxy.log().contains("POST http://")) << proxy.log().toStdString();
}

// A proxy the hub cannot speak to is no reason to send the password past it.
TEST_F(AuthRepositoryTest, AnUnusableProxySettingFailsTheSignIn) {
    test::ScopedEnvironment environment;
    environment.clearProxies();
    // The variable applies because the service URL below is https; what makes it unusable is the
    // https scheme of the proxy itself.
    environment.set("https_proxy", "https://proxy.example:3128");
    LogCapture log;
    EXPECT_EQ(signInError(*repository("https://id.ostrel.invalid/api/v1/auth")), kConnect);
    // Names under .invalid do not resolve, so a direct attempt would also end in kConnect. The log
    // line is what ties the failure to the proxy setting.
    EXPECT_EQ(log.lines().filter("[Config] https_proxy cannot be used").size(), 1) << log.lines().join('\n').toStdString();
    expectNoSecrets(log);
}

TEST_F(AuthRepositoryTest, RefreshWithoutPrivateSessionSendsNothing) {
    auto repo = repository();
    EXPECT_EQ(test::await(repo->refresh()), std::nullopt);
    // The second case: a session exists, but its refreshToken is null, so there is nothing to
    // renew it with. Both cases give an empty result without a request.
    storePrivate(sessionBody("a", ""));  // no refresh token
    EXPECT_EQ(test::await(repo->refresh()), std::nullopt);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(AuthRepositoryTest, RefusedRefreshChangesNothingOnDisk) {
    server.post("/api/v1/auth/refresh", test::HttpServer::reply(401, R"({"message":"expired"})"));
    storePrivate(sessionBody());
    // Deliberately not a session: any rewrite or removal of the shared file shows in a plain text
    // comparison.
    test::writeFile(sessionStore->file(), "shared as it was");
    auto repo = repository();
    EXPECT_EQ(test::await(repo->refresh()), std::nullopt);
    EXPECT_EQ(test::readFile(sessionStore->file()), "shared as it was");
    EXPECT_EQ(test::await(secure->read("ostrel.private_session")), QString::fromStdString(sessionBody()));
}

TEST_F(AuthRepositoryTest, UnreachableRefreshReturnsTheOldSession) {
    storePrivate(sessionBody());
    auto repo = repository(QStringLiteral("http://127.0.0.1:%1/api/v1/auth").arg(test::closedPort()));
    // Unlike a refusal, a service that cannot be reached gives back the stored session, so the
    // caller can go on working offline. The shared file is not created along the way.
    const auto s = test::await(repo->refresh());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->accessToken, "access-1");
    EXPECT_FALSE(QFile::exists(sessionStore->file()));
}

// A server error means "refused" (nothing); silence or a broken-off answer means
// "unreachable" (the old session). Neither stores or clears anything.
TEST_F(AuthRepositoryTest, RefreshServerErrorsAndTimeOutsChangeNothing) {
    // Complete, this would be a valid renewal, so in the "cut off" row the missing half is the
    // sole reason to keep the old session.
    const std::string renewed = R"({"accessToken":"a2","accessTokenExpiresAt":"2026-12-14T15:00:00Z","issuedAt":"2026-12-14T14:00:00Z"})";
    // Only silence is waited for briefly: an answer gets the usual time, however busy the machine.
    struct Row {
        const char* name;
        // A function rather than a ready handler, because stall and cutShort are called on the
        // server that will use them, and that server is created anew for each row.
        std::function<test::HttpServer::Handler(test::HttpServer&)> answer;
        bool keepsOld;
        std::chrono::milliseconds receive = 3s;
    };
    const Row rows[] = {
        {"503", [](test::HttpServer&) { return test::HttpServer::reply(503, R"({"message":"busy"})"); }, false},
        {"500 text", [](test::HttpServer&) { return test::HttpServer::reply(500, "oops", "text/plain"); }, false},
        {"silence", [](test::HttpServer& s) { return s.stall(3000); }, true, 300ms},
        {"cut off", [&](test::HttpServer& s) { return s.cutShort(200, renewed, renewed.size() / 2); }, true},
    };
    for (const Row& row : rows) {
        test::HttpServer service;
        service.post("/api/v1/auth/refresh", row.answer(service));
        service.start();
        // Both copies are written again for each row, so a change made in one round cannot hide or
        // cause a failure in the next.
        storePrivate(sessionBody());
        test::writeFile(sessionStore->file(), "shared as it was");
        auto repo = repository(service.url("/api/v1/auth"), 2s, row.receive);
        const auto result = test::await(repo->refresh());
        if (row.keepsOld) {
            ASSERT_TRUE(result) << row.name;
            EXPECT_EQ(result->accessToken, "access-1") << row.name;
        } else {
            EXPECT_EQ(result, std::nullopt) << row.name;
        }
        EXPECT_EQ(test::readFile(sessionStore->file()), "shared as it was") << row.name;
        EXPECT_EQ(test::await(secure->read("ostrel.private_session")), QString::fromStdString(sessionBody())) << row.name;
    }
}

TEST_F(AuthRepositoryTest, RefreshReplacesTokenAndTimesButKeepsTheRest) {
    // The answer carries a refreshToken of its own to show that it is not taken over: the session
    // keeps refresh-1 and the profile, while the access token and both times are replaced. The
    // offset form +00:00 is read as the same instant as Z.
    server.post("/api/v1/auth/refresh",
                test::HttpServer::reply(200, R"({"accessToken":"access-2","refreshToken":"ignored",)"
                                             R"("accessTokenExpiresAt":"2026-12-14T15:00:00Z","issuedAt":"2026-12-14T14:00:00+00:00"})"));
    storePrivate(sessionBody());
    auto repo = repository();
    const auto s = test::await(repo->refresh());
    ASSERT_TRUE(s);
    EXPECT_EQ(server.requests()[0].body, R"({"refreshToken":"refresh-1"})");
    EXPECT_EQ(s->accessToken, "access-2");
    EXPECT_EQ(s->refreshToken, QString("refresh-1"));
    EXPECT_EQ(s->profile.plan, "Pro");
    EXPECT_EQ(s->issuedAt, DateTime::utc(2026, 12, 14, 14));
    // The returned session, the private copy and the shared copy must agree after a renewal, or
    // the next start would go back to the old access token.
    EXPECT_EQ(test::await(repo->readPrivateSession()), s);
    EXPECT_EQ(sessionStore->readNow()->accessToken, "access-2");
}

TEST_F(AuthRepositoryTest, RefreshAnswerWithBadDateIsAnError) {
    server.post("/api/v1/auth/refresh", test::HttpServer::reply(
        200, R"({"accessToken":"a","accessTokenExpiresAt":"later","issuedAt":"2026-12-14T14:00:00Z"})"));
    storePrivate(sessionBody());
    auto repo = repository();
    // A successful status with an unreadable date counts neither as a refusal nor as an
    // unreachable service. It reaches the caller as an exception, so code that calls refresh() has
    // to expect one.
    EXPECT_THROW(test::await(repo->refresh()), json::JsonError);
}

TEST_F(AuthRepositoryTest, SignOutTellsTheServiceAndRemovesBothCopies) {
    // The service answers with an error on purpose: telling it about the sign-out is attempted,
    // but its answer does not decide whether the local copies go.
    server.post("/api/v1/auth/logout", test::HttpServer::reply(500, "down", "text/plain"));
    storePrivate(sessionBody());
    test::await(sessionStore->write(UserSession::fromJsonText(sessionBody())));
    auto repo = repository();
    test::await(repo->signOut());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Both tokens come from the private copy, the access token in the header and the refresh token
    // in the body.
    EXPECT_EQ(requests[0].header("authorization"), "Bearer access-1");
    EXPECT_EQ(requests[0].body, R"({"refreshToken":"refresh-1"})");
    EXPECT_FALSE(secure->contains("ostrel.private_session"));
    EXPECT_FALSE(QFile::exists(sessionStore->file()));
}

TEST_F(AuthRepositoryTest, SignOutWorksOfflineAndWithoutAPrivateCopy) {
    storePrivate(sessionBody());
    // Not a valid session either, so removing the shared file must not depend on being able to
    // read it.
    test::writeFile(sessionStore->file(), "{}");
    auto offline = repository(QStringLiteral("http://127.0.0.1:%1/api/v1/auth").arg(test::closedPort()));
    test::await(offline->signOut());
    EXPECT_FALSE(secure->contains("ostrel.private_session"));
    EXPECT_FALSE(QFile::exists(sessionStore->file()));

    test::writeFile(sessionStore->file(), "{}");
    // The private copy is already gone, so there is no token to send. The running server confirms
    // that with zero requests, yet the shared file must still be removed.
    auto repo = repository();
    test::await(repo->signOut());
    EXPECT_FALSE(QFile::exists(sessionStore->file()));
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(AuthRepositoryTest, PrivateSessionMovesFromPreferencesToTheSecureStore) {
    test::await(preferences->setString("ostrel.private_session", QString::fromStdString(sessionBody())));
    auto repo = repository();
    // Reading is what triggers the move: a session found in the preferences is written to the
    // secure store under the same key and erased from its old place.
    const auto s = test::await(repo->readPrivateSession());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->accessToken, "access-1");
    EXPECT_EQ(preferences->getString("ostrel.private_session"), std::nullopt);
    EXPECT_TRUE(secure->contains("ostrel.private_session"));

    // Unreadable text counts as having no session; the read gives an empty result instead of
    // throwing.
    storePrivate("not a session");
    EXPECT_EQ(test::await(repo->readPrivateSession()), std::nullopt);
}

TEST(AuthRepository, DisplayNameFromEmail) {
    // The part before @ is split at dots, underscores and hyphens, empty pieces are dropped, and
    // the first letter of each piece is raised while the rest stays as typed: "a..b" gives "A B"
    // and "mIxEd" gives "MIxEd". Without an @ the whole text is used, and if no piece is left the
    // name is "Ostrel User".
    const std::pair<QString, QString> cases[] = {
        {"olena.koval@example.com", "Olena Koval"}, {"IVAN_petro-vich@x.ua", "IVAN Petro Vich"},
        {"._-@x.ua", "Ostrel User"},                {"noat", "Noat"},
        {"a..b@x", "A B"},                           {"ярина.ш@x", "Ярина Ш"},
        {"@x.ua", "Ostrel User"},                    {"mIxEd@x", "MIxEd"},
    };
    for (const auto& [email, name] : cases) EXPECT_EQ(AuthRepository::displayNameFromEmail(email), name) << email.toStdString();
}

TEST(AuthRepository, ProvidersNeedTheirOverride) {
    // The provider read here is authActionsProvider, yet the message must name
    // authRepositoryProvider, the one that main() has to override.
    test::expectOverrideMessage(authActionsProvider, "Override authRepositoryProvider from main()");
}

}  // namespace
