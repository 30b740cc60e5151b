/*
 * Runs sign-in, registration, refresh and sign-out against a local HTTP server with scripted
 * answers and checks what they leave behind. A session is kept twice: a private copy with the
 * refresh token in the secure store, and a shared file in which that token is null. A typical test
 * scripts the routes, builds a repository over the fixture's stores, awaits one call, then
 * compares the result, the recorded requests and both copies. Failed sign-ins surface as
 * `AuthException` with a text for the user, and malformed data as `json::JsonError`. Refresh
 * returns nothing when refused, and the old session when the service cannot be reached.
 */
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/auth/auth_repository.h"
#include "core/auth/secure_store.h"
#include "core/auth/session_store.h"
#include "core/storage/preference_store.h"
#include "core/sync/shared_store.h"
#include "support/http_server.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// The two transport texts: the first when no connection came about, the second when one did but no
// complete answer followed.
const QString kConnect = "Не вдалося зʼєднатися з Ostrel ID. Перевір мережу і спробуй ще раз.";
const QString kUnavailable = "Сервіс тимчасово недоступний. Спробуй за хвилину.";

// Serves both as the service's answer and as a stored private copy. An empty `refresh` becomes
// JSON null, a session that cannot be renewed. Both branches are wrapped in `Json` because the
// conditional needs one common type.
std::string sessionBody(const std::string& access = "access-1", const std::string& refresh = "refresh-1") {
    return Json{{"accessToken", access},
                {"refreshToken", refresh.empty() ? Json(nullptr) : Json(refresh)},
                {"accessTokenExpiresAt", "2026-12-14T13:00:00.000Z"},
                {"profile", {{"id", "u-1"}, {"email", "olena.koval@example.com"}, {"displayName", "Olena Koval"},
                             {"avatarUrl", nullptr}, {"plan", "Pro"}, {"planRenewsAt", nullptr}}},
                {"issuedAt", "2026-12-14T12:00:00.000Z"}}
        .dump();
}

class AuthRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        shared = test::await(SharedStore::open());
        sessionStore = std::make_shared<SessionStore>(shared);
    }

    // An empty address means the fixture's own server, started on first use. Repositories made in
    // one test share its stores, so a second one sees what the first left behind.
    std::shared_ptr<AuthRepository> repository(QString baseUrl = {}, std::chrono::milliseconds connect = 2s,
                                               std::chrono::milliseconds receive = 3s) {
        if (baseUrl.isEmpty()) {
            // The port is zero until the server runs, which keeps a second call from starting it
            // again.
            if (!server.port()) server.start();
            baseUrl = server.url("/api/v1/auth");
        }
        return std::make_shared<AuthRepository>(preferences, secure, sessionStore,
                                                AuthConfig{QUrl(baseUrl), connect, receive});
    }

    // Returns the text a user would see. Success gives a marker that equals none of the expected
    // texts, and an exception of another type passes through and fails the test. The spaces around
    // the password let tests check that it is sent untrimmed.
    QString signInError(AuthRepository& repo, const QString& email = "olena.koval@example.com") {
        try {
            test::await(repo.signIn(email, " pass word "));
        } catch (const AuthException& e) {
            return e.message();
        }
        return "no AuthException";
    }

    // Writes the raw text past the repository, so a test can also plant a copy without a refresh
    // token or one that is no session.
    void storePrivate(const std::string& body) {
        test::await(secure->write("ostrel.private_session", QString::fromStdString(body)));
    }

    // Declared first, so it exists before the stores open their files and is destroyed after them.
    test::TempHome home;
    std::shared_ptr<SharedStore> shared;
    std::shared_ptr<SessionStore> sessionStore;
    std::shared_ptr<InMemoryPreferenceStore> preferences = std::make_shared<InMemoryPreferenceStore>();
    std::shared_ptr<InMemorySecureStore> secure = std::make_shared<InMemorySecureStore>();
    test::HttpServer server;
};

TEST_F(AuthRepositoryTest, InvalidEmailFailsBeforeAnyRequest) {
    auto repo = repository();
    // Empty, blank and without an at sign. The server is already running, so a request sent in
    // spite of this would be counted.
    for (const QString email : {"", "   ", "olena.example.com"})
        EXPECT_EQ(signInError(*repo, email), "Введи коректний email");
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(AuthRepositoryTest, UnknownAddressIsRegisteredAndBothCopiesAreStored) {
    // A 401 at login does not end the sign-in: the repository goes on to register the same
    // address.
    server.post("/api/v1/auth/login", test::HttpServer::reply(401, R"({"message":"unknown"})"));
    server.post("/api/v1/auth/register", test::HttpServer::reply(201, sessionBody()));
    auto repo = repository();
    // The address is trimmed but the password is not, as the request bodies below show.
    const UserSession s = test::await(repo->signIn("  olena.koval@example.com ", " pass word "));
    EXPECT_EQ(s.refreshToken, QString("refresh-1"));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Compared as exact text, so key order and spacing count too.
    EXPECT_EQ(requests[0].body, R"({"email":"olena.koval@example.com","password":" pass word "})");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[1].path, "/api/v1/auth/register");
    // The display name is made from the address: `olena.koval` gives `Olena Koval`.
    EXPECT_EQ(requests[1].body,
              R"({"displayName":"Olena Koval","email":"olena.koval@example.com","password":" pass word "})");

    const auto privateCopy = test::await(repo->readPrivateSession());
    ASSERT_TRUE(privateCopy);
    EXPECT_EQ(privateCopy->refreshToken, QString("refresh-1"));
    EXPECT_TRUE(test::readFile(sessionStore->file()).contains("\"refreshToken\":null"));
    // The explicit empty optional tells `copyWith` to clear the token, which differs from leaving
    // the field out. Apart from that token the shared copy must equal the returned session.
    EXPECT_EQ(sessionStore->readNow(), s.copyWith({.refreshToken = std::optional<QString>()}));
}

// One row: the answers of both routes and the text the user must see. Only a 401 login leads on to
// registration, so the other rows set `registerStatus` to 0.
struct StatusCase {
    const char* name;
    int loginStatus;
    std::string loginBody;
    std::string loginType;
    int registerStatus;  // 0: no registration expected
    std::string registerBody;
    QString expected;
};

// GoogleTest finds this by argument lookup and prints the row's name instead of the raw bytes of
// the struct.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class AuthStatus : public AuthRepositoryTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(AuthStatus, MapsToTheUsersMessage) {
    const auto& c = GetParam();
    server.post("/api/v1/auth/login", test::HttpServer::reply(c.loginStatus, c.loginBody, c.loginType));
    // Scripted even when no registration is expected; the request count below tells whether it was
    // reached.
    server.post("/api/v1/auth/register", test::HttpServer::reply(c.registerStatus, c.registerBody));
    auto repo = repository();
    EXPECT_EQ(signInError(*repo), c.expected);
    EXPECT_EQ(server.requestCount(), c.registerStatus ? 2u : 1u);
    // A failed sign-in must leave neither copy behind.
    EXPECT_FALSE(QFile::exists(sessionStore->file()));
    EXPECT_FALSE(secure->contains("ostrel.private_session"));
}

// The service's own text is used only if it is a string in a JSON answer: 42, or a `text/plain`
// body, falls back to the fixed text, while an empty string is kept as it is. At registration 409
// means the address exists, so the password was wrong. Success there is 201 alone: a 200 fails
// even with a valid session. The row names become test names, so they need to be unique and made
// of letters and digits.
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
    // `accessToken` is a number and the profile is empty. The parse error has to reach the caller
    // unchanged; the inner catch reports one that was turned into a message for the user.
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
    // Nothing listens on this port, so the connection is refused rather than timed out.
    auto refused = repository(QStringLiteral("http://127.0.0.1:%1/api/v1/auth").arg(test::closedPort()));
    EXPECT_EQ(signInError(*refused), kConnect);

    test::BlackholePort blackhole;
    // Here the 300 ms connect limit must end the attempt; the receive limit is far longer, so it
    // cannot be the cause.
    auto hanging = repository(QStringLiteral("http://127.0.0.1:%1/api/v1/auth").arg(blackhole.port()), 300ms, 5s);
    EXPECT_EQ(signInError(*hanging), kConnect);

    server.post("/api/v1/auth/login", server.stall());
    // The limits are the other way round: the connection succeeds and 300 ms without an answer end
    // it, which gives the other text.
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
    server.post("/api/v1/auth/login", server.cutShort(200, body, body.size() / 2));
    EXPECT_EQ(signInError(*repository()), kUnavailable);

    test::HttpServer silent;
    // Only the closing brace is missing. The short receive limit ends the wait for it, and the
    // nearly whole document must still not count as a session.
    silent.post("/api/v1/auth/login", silent.cutShort(200, body, body.size() - 1, 3000));
    silent.start();
    EXPECT_EQ(signInError(*repository(silent.url("/api/v1/auth"), 2s, 300ms)), kUnavailable);
    EXPECT_FALSE(QFile::exists(sessionStore->file()));
}

TEST_F(AuthRepositoryTest, RefreshWithoutPrivateSessionSendsNothing) {
    auto repo = repository();
    EXPECT_EQ(test::await(repo->refresh()), std::nullopt);
    // A private copy exists this time, but its refresh token is null, so there is nothing to send.
    storePrivate(sessionBody("a", ""));  // no refresh token
    EXPECT_EQ(test::await(repo->refresh()), std::nullopt);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(AuthRepositoryTest, RefusedRefreshChangesNothingOnDisk) {
    server.post("/api/v1/auth/refresh", test::HttpServer::reply(401, R"({"message":"expired"})"));
    storePrivate(sessionBody());
    // Deliberately no valid session: any rewrite of the shared file would replace this text and
    // show up below.
    test::writeFile(sessionStore->file(), "shared as it was");
    auto repo = repository();
    EXPECT_EQ(test::await(repo->refresh()), std::nullopt);
    EXPECT_EQ(test::readFile(sessionStore->file()), "shared as it was");
    EXPECT_EQ(test::await(secure->read("ostrel.private_session")), QString::fromStdString(sessionBody()));
}

// Without a connection the stored session is returned as it is, so a user who is offline stays
// signed in. The shared file is not created on this path.
TEST_F(AuthRepositoryTest, UnreachableRefreshReturnsTheOldSession) {
    storePrivate(sessionBody());
    auto repo = repository(QStringLiteral("http://127.0.0.1:%1/api/v1/auth").arg(test::closedPort()));
    const auto s = test::await(repo->refresh());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->accessToken, "access-1");
    EXPECT_FALSE(QFile::exists(sessionStore->file()));
}

// A server error means "refused" (nothing); silence or a broken-off answer means
// "unreachable" (the old session). Neither stores or clears anything.
TEST_F(AuthRepositoryTest, RefreshServerErrorsAndTimeOutsChangeNothing) {
    // A complete and valid renewal, so in the last row the cut alone is what makes it fail.
    const std::string renewed = R"({"accessToken":"a2","accessTokenExpiresAt":"2026-12-14T15:00:00Z","issuedAt":"2026-12-14T14:00:00Z"})";
    // Only silence is waited for briefly: an answer gets the usual time, however busy the machine.
    struct Row {
        const char* name;
        // Takes the server because `stall` and `cutShort` are called on the one that will answer.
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
        // A fresh server and freshly written copies for each row, so no row sees the routes or
        // leftovers of the one before.
        test::HttpServer service;
        service.post("/api/v1/auth/refresh", row.answer(service));
        service.start();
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
    // The answer carries a refresh token of its own, which must not replace the stored one.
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
    // The offset `+00:00` and the suffix `Z` both mean UTC, so the answer's 14:00 stays 14:00.
    EXPECT_EQ(s->issuedAt, DateTime::utc(2026, 12, 14, 14));
    // The renewed session has to reach both copies, not just the caller.
    EXPECT_EQ(test::await(repo->readPrivateSession()), s);
    EXPECT_EQ(sessionStore->readNow()->accessToken, "access-2");
}

// The word `later` is no date. A 200 with such content counts neither as refused nor as
// unreachable, so the error goes to the caller instead of the old session.
TEST_F(AuthRepositoryTest, RefreshAnswerWithBadDateIsAnError) {
    server.post("/api/v1/auth/refresh", test::HttpServer::reply(
        200, R"({"accessToken":"a","accessTokenExpiresAt":"later","issuedAt":"2026-12-14T14:00:00Z"})"));
    storePrivate(sessionBody());
    auto repo = repository();
    EXPECT_THROW(test::await(repo->refresh()), json::JsonError);
}

TEST_F(AuthRepositoryTest, SignOutTellsTheServiceAndRemovesBothCopies) {
    // The service fails on purpose: signing out locally must not depend on its answer.
    server.post("/api/v1/auth/logout", test::HttpServer::reply(500, "down", "text/plain"));
    storePrivate(sessionBody());
    test::await(sessionStore->write(UserSession::fromJsonText(sessionBody())));
    auto repo = repository();
    test::await(repo->signOut());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The access token comes from the private copy, so the request has to be made up before that
    // copy is removed.
    EXPECT_EQ(requests[0].header("authorization"), "Bearer access-1");
    EXPECT_EQ(requests[0].body, R"({"refreshToken":"refresh-1"})");
    EXPECT_FALSE(secure->contains("ostrel.private_session"));
    EXPECT_FALSE(QFile::exists(sessionStore->file()));
}

TEST_F(AuthRepositoryTest, SignOutWorksOfflineAndWithoutAPrivateCopy) {
    storePrivate(sessionBody());
    // The content does not matter here; the file only has to exist so that its removal can be
    // seen.
    test::writeFile(sessionStore->file(), "{}");
    auto offline = repository(QStringLiteral("http://127.0.0.1:%1/api/v1/auth").arg(test::closedPort()));
    test::await(offline->signOut());
    EXPECT_FALSE(secure->contains("ostrel.private_session"));
    EXPECT_FALSE(QFile::exists(sessionStore->file()));

    test::writeFile(sessionStore->file(), "{}");
    auto repo = repository();
    // The private copy is gone by now, so there is no token to revoke: no request is sent, yet the
    // shared file is still removed.
    test::await(repo->signOut());
    EXPECT_FALSE(QFile::exists(sessionStore->file()));
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(AuthRepositoryTest, PrivateSessionMovesFromPreferencesToTheSecureStore) {
    // A session found under the same key in the preferences is moved on first read: returned,
    // written to the secure store and deleted from its old place.
    test::await(preferences->setString("ostrel.private_session", QString::fromStdString(sessionBody())));
    auto repo = repository();
    const auto s = test::await(repo->readPrivateSession());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->accessToken, "access-1");
    EXPECT_EQ(preferences->getString("ostrel.private_session"), std::nullopt);
    EXPECT_TRUE(secure->contains("ostrel.private_session"));

    // Unreadable text counts as no session and does not throw.
    storePrivate("not a session");
    EXPECT_EQ(test::await(repo->readPrivateSession()), std::nullopt);
}

TEST(AuthRepository, DisplayNameFromEmail) {
    // The part before the at sign is split at dots, underscores and hyphens, empty pieces are
    // dropped, and the first letter of each piece is raised while the rest stays: `a..b` gives `A
    // B`, `mIxEd` gives `MIxEd`. With no piece left the fallback name is used, and without an at
    // sign the whole text counts.
    const std::pair<QString, QString> cases[] = {
        {"olena.koval@example.com", "Olena Koval"}, {"IVAN_petro-vich@x.ua", "IVAN Petro Vich"},
        {"._-@x.ua", "Ostrel User"},                {"noat", "Noat"},
        {"a..b@x", "A B"},                           {"ярина.ш@x", "Ярина Ш"},
        {"@x.ua", "Ostrel User"},                    {"mIxEd@x", "MIxEd"},
    };
    for (const auto& [email, name] : cases) EXPECT_EQ(AuthRepository::displayNameFromEmail(email), name) << email.toStdString();
}

TEST(AuthRepository, ProvidersNeedTheirOverride) {
    // Reading the actions without a repository in place must fail with a text that names the
    // provider to override.
    test::expectOverrideMessage(authActionsProvider, "Override authRepositoryProvider from main()");
}

}  // namespace
