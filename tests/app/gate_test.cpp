#include <gtest/gtest.h>

#include <QDir>

#include "app/auth_gate_model.h"
#include "core/auth/session_store.h"
#include "core/storage/shared_store.h"
#include "theme/app_theme.h"
#include "support/qml_harness.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace std::chrono_literals;
using View = AuthGateModel::View;

namespace {

const char* kValidSession =
    R"({"accessToken":"t","refreshToken":null,"accessTokenExpiresAt":"2026-12-14T13:00:00.000Z",)"
    R"("profile":{"id":"u","email":"olena@ostrel.studio","displayName":"Олена Коваль","avatarUrl":null,"plan":"Pro","planRenewsAt":null},)"
    R"("issuedAt":"2026-12-14T12:00:00.000Z"})";

class GateTest : public ::testing::Test {
protected:
    void SetUp() override {
        shared = test::await(SharedStore::open());
        container = std::make_shared<ProviderContainer>(std::vector<Override>{sharedStoreProvider.overrideWithValue(shared)});
    }
    // Another process replaces the file atomically, as a sibling app does.
    void siblingWrites(const QByteArray& text) {
        ASSERT_EQ(test::sh("printf '%s' \"$1\" > \"$2.tmp\" && mv \"$2.tmp\" \"$2\"",
                           {QString::fromUtf8(text), shared->root() + "/session.json"}), 0);
    }

    test::TempHome home;
    std::shared_ptr<SharedStore> shared;
    std::shared_ptr<ProviderContainer> container;
};

TEST_F(GateTest, FollowsTheSessionFileWrittenByAnotherProcess) {
    AuthGateModel gate;
    std::vector<View> seen;
    QObject::connect(&gate, &AuthGateModel::viewChanged, [&] { seen.push_back(gate.view()); });
    gate.startWith(container);
    EXPECT_EQ(gate.view(), View::Splash);
    ASSERT_TRUE(test::runUntil([&] { return gate.view() == View::SignIn; }));

    siblingWrites(kValidSession);
    ASSERT_TRUE(test::runUntil([&] { return gate.view() == View::Main; }));
    siblingWrites(QByteArray(kValidSession).replace("\"t\"", "\"t2\""));  // a refresh: same view, no change
    test::runFor(100ms);
    ASSERT_EQ(test::sh("rm \"$1/session.json\"", {shared->root()}), 0);
    ASSERT_TRUE(test::runUntil([&] { return gate.view() == View::SignIn; }));
    EXPECT_EQ(seen, (std::vector<View>{View::SignIn, View::Main, View::SignIn}));
}

TEST_F(GateTest, BrokenFileAndFailedWatchShowSignIn) {
    test::writeFile(shared->root() + "/session.json", kValidSession);
    AuthGateModel gate;
    gate.startWith(container);
    ASSERT_TRUE(test::runUntil([&] { return gate.view() == View::Main; }));
    siblingWrites("{\"accessToken\":");
    ASSERT_TRUE(test::runUntil([&] { return gate.view() == View::SignIn; }));

    siblingWrites(kValidSession);
    ASSERT_TRUE(test::runUntil([&] { return gate.view() == View::Main; }));
    ASSERT_EQ(test::sh("rm -rf \"$1\"", {shared->root()}), 0);  // the watch fails
    ASSERT_TRUE(test::runUntil([&] { return gate.view() == View::SignIn; }));
}

TEST_F(GateTest, RootViewShowsSplashThenSignIn) {
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("OstrelCentreApp {}"));
    auto* gate = qml.find("gateModel");
    ASSERT_TRUE(gate);
    ASSERT_TRUE(test::runUntil([&] { return qml.item("signInScreen") != nullptr; }));
    ASSERT_TRUE(test::runUntil([&] { return qml.item("splashScreen") == nullptr; }));  // faded out and dropped

    siblingWrites(kValidSession);
    ASSERT_TRUE(test::runUntil([&] { return qml.item("mainFrame") != nullptr && qml.item("signInScreen") == nullptr; }));
}

TEST_F(GateTest, SplashIsTheBrandMarkAlone) {
    for (const bool dark : {false, true}) {
        SystemAppearance::instance().setOverride(dark);
        test::QmlHarness qml(container);
        ASSERT_TRUE(qml.load("SplashScreen {}"));
        const QImage shot = qml.grab();
        EXPECT_EQ(shot.pixelColor(10, 10), AppPalette::of(dark).canvas);
        // The 48 x 48 tile sits in the centre, filled with ink.
        EXPECT_EQ(shot.pixelColor(shot.width() / 2 - 20, shot.height() / 2 - 20),
                  AppPalette::of(dark).ink);
        qml.saveScreenshot(dark ? "splash-dark" : "splash-light");
    }
    SystemAppearance::instance().setOverride(std::nullopt);
}

}  // namespace
