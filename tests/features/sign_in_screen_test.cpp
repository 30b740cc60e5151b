/*
 * Drives the sign-in screen in QML with simulated keys, clicks and accessibility actions, then
 * checks what is shown, spoken, sent, stored and logged. Tests that need a scripted answer
 * register their routes first, then call open(), which starts the local server, wires the
 * providers to in-memory stores and loads the QML. From there a test acts on named items and polls
 * with runUntil, because focus, errors and replies arrive through the event loop. The server and
 * the provider container live in the fixture, so a test can look behind the screen at the requests
 * received and the session saved.
 */
#include <gtest/gtest.h>

#include <QAccessible>

#include <httplib.h>

#include <QQmlContext>
#include <QQmlProperty>
#include <QTest>

#include "core/auth/auth_repository.h"
#include "core/auth/secure_store.h"
#include "core/auth/session_store.h"
#include "core/catalog/catalog_repository.h"
#include "core/common/log.h"
#include "core/storage/preference_store.h"
#include "core/storage/shared_store.h"
#include "theme/app_theme.h"
#include "core/theme/theme_mode.h"
#include "features/auth/sign_in_model.h"
#include "support/http_server.h"
#include "ui/announcement.h"
#include "support/qml_harness.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// Sends one key click per byte, so the text must be plain ASCII. The keys go to the window, and
// whichever item holds focus receives them: wait for focus before calling this.
void typeText(QQuickWindow* window, const char* text) {
    for (const char* c = text; *c; ++c) QTest::keyClick(window, *c);
}

class SignInScreenTest : public ::testing::Test {
protected:
    // The appearance is a process-wide singleton. Pinning it keeps results independent of the
    // desktop's own setting, and TearDown must clear the pin or it would leak into later tests.
    void SetUp() override { SystemAppearance::instance().setOverride(false); }
    void TearDown() override { SystemAppearance::instance().setOverride(std::nullopt); }

    // The root argument is QML source, so a test can load the screen alone or the whole app. The
    // caller owns the returned harness and must keep it alive while using its items. Calling this
    // again replaces the container but keeps the running server.
    std::unique_ptr<test::QmlHarness> open(const QString& themeMode = "light", const QString& root = "SignInScreen {}") {
        // A zero port means the server is not started yet. The check matters when one test opens
        // the screen twice, and the start has to come before server.url() is used below.
        if (!server.port()) server.start();
        auto shared = test::await(SharedStore::open());
        auto repo = std::make_shared<AuthRepository>(std::make_shared<InMemoryPreferenceStore>(),
                                                     std::make_shared<InMemorySecureStore>(),
                                                     std::make_shared<SessionStore>(shared),
                                                     AuthConfig{QUrl(server.url("/api/v1/auth")), 2s, 3s});
        auto prefs = std::make_shared<InMemoryPreferenceStore>(QHash<QString, QString>{{"ostrel.theme_mode", themeMode}});
        // The same shared store goes to the repository's session store and to the provider, so a
        // test can read back through the container what a sign-in wrote.
        container = std::make_shared<ProviderContainer>(std::vector<Override>{
            sharedStoreProvider.overrideWithValue(shared), authRepositoryProvider.overrideWithValue(repo),
            themeModeProvider.overrideWith([prefs](Ref&) { return std::make_shared<ThemeModeController>(prefs); }),
            catalogSourceProvider.overrideWithValue(AssetCatalog{})});
        auto qml = std::make_unique<test::QmlHarness>(container);
        // EXPECT rather than ASSERT, since ASSERT can only return from a void function. After a
        // failed load the test still carries on with the harness.
        EXPECT_TRUE(qml->load(root));
        return qml;
    }
    // An absent or hidden box reads as an empty string, so text left over in a hidden box does not
    // count as an error.
    static QString error(test::QmlHarness& qml) {
        auto* box = qml.item("errorBox");
        return box && box->isVisible() ? qml.find("errorText")->property("text").toString() : QString();
    }
    static bool busy(test::QmlHarness& qml) { return qml.find("signInModel")->property("busy").toBool(); }

    // Members are destroyed in reverse order: the container goes first, then the server, and the
    // home directory last.
    test::TempHome home;
    test::HttpServer server;
    std::shared_ptr<ProviderContainer> container;
};

TEST_F(SignInScreenTest, EmptyFormShowsTheEmailMessageWithoutARequest) {
    auto qml = open();
    ASSERT_TRUE(test::runUntil([&] { return qml->item("emailField")->hasActiveFocus(); }));
    // Drops anything said while loading, so the exact list comparison below sees only what the
    // click caused.
    Speech::instance().clearSaid();
    test::click(qml->item("submitButton"));
    ASSERT_TRUE(test::runUntil([&] { return !error(*qml).isEmpty(); }));
    EXPECT_EQ(error(*qml), "Введи коректний email");
    EXPECT_EQ(server.requestCount(), 0u);
    // Said as it appears (an alert that merely appears is not read out), once.
    EXPECT_TRUE(test::runUntil([&] { return !Speech::instance().said().isEmpty(); }));
    EXPECT_EQ(Speech::instance().said(), QStringList{"Введи коректний email"});
    qml->saveScreenshot("sign-in-error-light");
    // Named fields, the error as an alert with its words, every control on the Tab path.
    const auto spoken = [](QQuickItem* item) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(item);
        return a ? std::pair{a->role(), a->text(QAccessible::Name)} : std::pair{QAccessible::NoRole, QString()};
    };
    EXPECT_EQ(spoken(qml->item("emailField")), std::pair(QAccessible::EditableText, QString("EMAIL")));
    EXPECT_EQ(spoken(qml->item("passwordField")), std::pair(QAccessible::EditableText, QString("ПАРОЛЬ")));
    // Once a screen reader connects, the toolkit flags the field as a password
    // edit (which alone would hide its name): it keeps both.
    QQmlProperty flag(qml->item("passwordField"), "Accessible.passwordEdit", qmlContext(qml->item("passwordField")));
    ASSERT_TRUE(flag.isValid());
    ASSERT_TRUE(flag.write(true));
    EXPECT_EQ(spoken(qml->item("passwordField")), std::pair(QAccessible::EditableText, QString("ПАРОЛЬ")));
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(qml->item("passwordField"))->state().passwordEdit);
    EXPECT_EQ(spoken(qml->item("errorText")), std::pair(QAccessible::AlertMessage, QString("Введи коректний email")));
    EXPECT_EQ(spoken(qml->item("submitButton")), std::pair(QAccessible::Button, QString("Продовжити")));
    // The hints: the e-mail one as an example (not as if typed), none of dots for the password.
    const auto hint = [](QQuickItem* item) {
        return QAccessible::queryAccessibleInterface(item)->text(QAccessible::Description);
    };
    // The expected text is built from the placeholder, so the sample address can change freely
    // while the prefix stays fixed.
    EXPECT_EQ(hint(qml->item("emailField")),
              "Наприклад, " + qml->item("emailField")->property("placeholderText").toString());
    EXPECT_EQ(hint(qml->item("passwordField")), "");
    // The dots are still there as a placeholder, which proves the empty description above is not
    // simply due to a missing one.
    EXPECT_EQ(qml->item("passwordField")->property("placeholderText").toString(), "•••••••••");
    EXPECT_TRUE(qml->item("signInHeading")->activeFocusOnTab());
    test::expectAccessible(qml->window());

    // A screen reader's "press" submits, as a click does.
    qml->item("emailField")->setProperty("text", "olena@example.com");
    qml->item("passwordField")->setProperty("text", "pw");
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(qml->item("submitButton"));
    ASSERT_TRUE(button && button->actionInterface());
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The address is accepted now: the old message goes, whatever the server says.
    EXPECT_TRUE(test::runUntil([&] { return error(*qml) != "Введи коректний email"; }));
}

TEST_F(SignInScreenTest, EnterMovesToThePasswordAndSubmitsOnceWhileBusy) {
    // Atomic because the test thread sets it while the server's handler reads it.
    std::atomic<bool> release{false};
    server.post("/api/v1/auth/login", [&](const httplib::Request&, httplib::Response& res) {
        // Holds the reply until released, for at most 300 × 10 ms, about 3 s, so a failed
        // assertion cannot block the handler forever.
        for (int i = 0; i < 300 && !release; ++i) std::this_thread::sleep_for(10ms);
        res.status = 401;
    });
    // A 401 on login makes the app try to register. The 409 then says the account exists, and the
    // two together become the wrong-password message.
    server.post("/api/v1/auth/register", test::HttpServer::reply(409, R"({"message":"exists"})"));
    auto qml = open();
    QQuickWindow* window = &qml->window();
    ASSERT_TRUE(test::runUntil([&] { return qml->item("emailField")->hasActiveFocus(); }));
    typeText(window, "  olena@ostrel.studio ");
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(qml->item("passwordField")->hasActiveFocus());
    EXPECT_EQ(server.requestCount(), 0u);
    typeText(window, " secret ");
    QTest::keyClick(window, Qt::Key_Return);
    // The login reply is still held back here, so this second Enter arrives while the first
    // submission is running.
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return server.requestCount() == 1; }));
    EXPECT_TRUE(busy(*qml));
    EXPECT_FALSE(qml->item("submitButton")->isEnabled());
    qml->saveScreenshot("sign-in-busy-light");
    release = true;
    ASSERT_TRUE(test::runUntil([&] { return !busy(*qml); }));
    EXPECT_EQ(error(*qml), "Невірний пароль");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);  // one login (the second Enter was ignored), then the registration
    // The email is trimmed for sending but the password is not: its outer spaces may be part of
    // it.
    EXPECT_EQ(requests[0].body, R"({"email":"olena@ostrel.studio","password":" secret "})");
    EXPECT_TRUE(qml->item("submitButton")->isEnabled());
    EXPECT_EQ(qml->item("emailField")->property("text").toString(), "  olena@ostrel.studio ");  // fields survive
}

// The whole road of a first sign-in: the answer is stored, the gate swaps the sign-in
// screen for the main frame while the sign-in call is still finishing.
TEST_F(SignInScreenTest, ASuccessfulSignInOpensTheMainFrame) {
    server.post("/api/v1/auth/login", test::HttpServer::reply(
        200, R"({"accessToken":"t1","refreshToken":"r1","accessTokenExpiresAt":"2026-12-14T13:00:00Z",)"
             R"("profile":{"id":"u","email":"olena@ostrel.studio","displayName":"Олена Коваль"},"issuedAt":"2026-12-14T12:00:00Z"})"));
    auto qml = open("light", "OstrelCentreApp {}");
    // The gate may not have built the screen yet, so the item is checked for null before its focus
    // is read.
    ASSERT_TRUE(test::runUntil([&] { return qml->item("emailField") && qml->item("emailField")->hasActiveFocus(); }));
    QQuickWindow* window = &qml->window();
    typeText(window, "olena@ostrel.studio");
    QTest::keyClick(window, Qt::Key_Return);
    typeText(window, "secret");
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return qml->item("mainFrame") != nullptr && qml->item("signInScreen") == nullptr; }));
    const auto stored = test::await(SessionStore(container->read(sharedStoreProvider)).read());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->accessToken, "t1");
    // The reply carried "r1", yet the session read from the shared store must come back without
    // it.
    EXPECT_EQ(stored->refreshToken, std::nullopt);
    test::runFor(100ms);  // the sign-in call ends after its screen has gone
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(SignInScreenTest, UnexpectedAnswerShowsTheGeneralMessageAndLogs) {
    // Status 200 with valid JSON, but the token is a number instead of a string, so the failure
    // lies in reading the answer.
    server.post("/api/v1/auth/login", test::HttpServer::reply(200, R"({"accessToken":1})"));
    auto qml = open("dark");
    // Capture starts after loading, which keeps start-up lines out of the exact count below.
    LogCapture log;
    qml->item("emailField")->setProperty("text", "olena@ostrel.studio");
    qml->item("passwordField")->setProperty("text", "pw");
    // Setting text by property moves no focus, so the button is focused explicitly to receive the
    // Enter key.
    qml->item("submitButton")->forceActiveFocus();
    QTest::keyClick(&qml->window(), Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return !error(*qml).isEmpty(); }));
    EXPECT_EQ(error(*qml), "Не вдалося увійти. Спробуй ще раз за хвилину.");
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith("Sign-in failed: ")) << log.lines()[0].toStdString();
    qml->saveScreenshot("sign-in-error-dark");
}

TEST_F(SignInScreenTest, RendersInBothThemes) {
    for (const QString mode : {"light", "dark"}) {
        auto qml = open(mode);
        const QImage shot = qml->grab();
        const AppPalette& palette = AppPalette::of(mode == "dark");
        // Samples near the left edge at mid-height, where only the background is expected.
        EXPECT_EQ(shot.pixelColor(5, shot.height() / 2), palette.surface);
        // The fields and the button are drawn, the button filled with the theme's primary.
        for (const char* name : {"emailField", "passwordField", "submitButton"}) {
            QQuickItem* item = qml->item(name);
            ASSERT_TRUE(item && item->isVisible() && item->width() > 100 && item->height() > 20) << name;
        }
        QQuickItem* button = qml->item("submitButton");
        // Six units in from the left at mid-height avoids the button's edge and its label. A
        // button at (40, 500) with height 48 gives (46, 524). The scene point is used directly as
        // a pixel position, so the image must have one pixel per scene unit.
        const QPointF inside = button->mapToScene(QPointF(6, button->height() / 2));
        EXPECT_EQ(shot.pixelColor(inside.toPoint()), palette.ink);
        qml->saveScreenshot("sign-in-" + mode);
    }
}

TEST(SignInModel, FooterNamesTheCityAndThisYear) {
    // The year is taken from the clock at run time, so the expectation does not go stale each
    // January.
    EXPECT_EQ(SignInModel::footer(), QStringLiteral("Ostrel Studio · Львів · %1").arg(QDate::currentDate().year()));
}

}  // namespace
