// Runs inside a private session bus with a real Secret Service
// (tests/support/with_session_bus.sh starts both).
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/auth/secure_store.h"
#include "hub/keychain_store.h"
#include "support/test_support.h"

using namespace ostrel;

namespace {

class KeyringSecureStore : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qEnvironmentVariableIsSet("OSTREL_TEST_KEYRING"))
            GTEST_SKIP() << "no Secret Service here: dbus-run-session or gnome-keyring-daemon is missing";
    }
};

TEST_F(KeyringSecureStore, StoresReadsAndRemovesInTheSecretService) {
    QTemporaryDir dir;
    const QString fallbackFolder = dir.filePath("secure");
    PlatformSecureStore store("OstrelCentre-test", std::make_unique<FileSecureStore>(fallbackFolder));
    test::await(store.write("ostrel.private_session", "{\"accessToken\":\"k\"}"));
    EXPECT_FALSE(store.usingFallback());
    EXPECT_FALSE(QFile::exists(fallbackFolder + "/ostrel.private_session"));

    PlatformSecureStore other("OstrelCentre-test", std::make_unique<FileSecureStore>(fallbackFolder));
    EXPECT_EQ(test::await(other.read("ostrel.private_session")), QString("{\"accessToken\":\"k\"}"));
    test::await(other.remove("ostrel.private_session"));
    EXPECT_EQ(test::await(store.read("ostrel.private_session")), std::nullopt);
    EXPECT_FALSE(store.usingFallback());
}

// An earlier run without a keyring left the secret in the owner-only file.
TEST_F(KeyringSecureStore, AFileCopyFromARunWithoutKeyringIsReadThenNeverOutlivesTheKeyring) {
    QTemporaryDir dir;
    const QString fallbackFolder = dir.filePath("secure");
    const QString key = "ostrel.private_session.stale";
    test::await(FileSecureStore(fallbackFolder).write(key, "old"));

    PlatformSecureStore store("OstrelCentre-test", std::make_unique<FileSecureStore>(fallbackFolder));
    EXPECT_EQ(test::await(store.read(key)), QString("old"));  // still signed in after the keyring appeared

    test::await(store.remove(key));  // sign-out
    EXPECT_FALSE(QFile::exists(fallbackFolder + "/" + key));
    EXPECT_EQ(test::await(store.read(key)), std::nullopt);

    test::await(FileSecureStore(fallbackFolder).write(key, "old"));
    test::await(store.write(key, "new"));
    EXPECT_FALSE(QFile::exists(fallbackFolder + "/" + key));
    EXPECT_EQ(test::await(store.read(key)), QString("new"));
    test::await(store.remove(key));
}

// A keyring that is there but refuses (here: its collection is locked and no one
// can be asked to unlock it) stays an error: the secret never goes to the file.
// Last in this file: the collection stays locked for the rest of the run.
TEST_F(KeyringSecureStore, ARefusingKeyringIsAnErrorNotAReasonForTheFile) {
    QTemporaryDir dir;
    const QString fallbackFolder = dir.filePath("secure");
    PlatformSecureStore store("OstrelCentre-test", std::make_unique<FileSecureStore>(fallbackFolder));
    ASSERT_EQ(test::sh("dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
                       "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login"),
              0);
    EXPECT_THROW(test::await(store.write("ostrel.private_session", "{\"accessToken\":\"k\"}")), SecureStoreError);
    EXPECT_FALSE(store.usingFallback());
    EXPECT_FALSE(QFile::exists(fallbackFolder + "/ostrel.private_session"));
}

}  // namespace
