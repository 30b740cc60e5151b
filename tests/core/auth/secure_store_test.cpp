/*
 * Checks the two secret stores by using them and then looking at the disk itself. FileSecureStore
 * must keep an item in an owner-only file inside its own folder, and PlatformSecureStore must hand
 * over to such a store when no keyring answers. Each test works in its own temporary folder, so no
 * files pass between them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QTemporaryDir>

#include "core/auth/secure_store.h"
#include "core/common/log.h"
#include "hub/keychain_store.h"
#include "support/test_support.h"

using namespace ostrel;

namespace {

mode_t modeOf(const QString& path) {
    // Zero-filled, so if stat fails the mode comes out as 0 and the comparison with 0600 or 0700
    // fails.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

TEST(FileSecureStore, ItemsAreOwnerOnlyAndSurviveANewInstance) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("config/OstrelCentre/secure");
    {
        FileSecureStore store(folder);
        EXPECT_EQ(test::await(store.read("ostrel.private_session")), std::nullopt);
        test::await(store.write("ostrel.private_session", "{\"token\":\"т\"}"));
    }
    // The first store is destroyed by now, so the value can only come from disk.
    FileSecureStore again(folder);
    EXPECT_EQ(test::await(again.read("ostrel.private_session")), QString("{\"token\":\"т\"}"));
    EXPECT_EQ(modeOf(folder + "/ostrel.private_session"), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    test::await(again.remove("ostrel.private_session"));
    test::await(again.remove("ostrel.private_session"));
    EXPECT_EQ(test::await(again.read("ostrel.private_session")), std::nullopt);
}

TEST(FileSecureStore, KeysCannotLeaveTheFolder) {
    QTemporaryDir dir;
    FileSecureStore store(dir.filePath("secure"));
    // Joined to the folder as is, this key would name a file beside it; read() must still find the
    // value under the same key.
    test::await(store.write("../escape", "x"));
    EXPECT_FALSE(QFile::exists(dir.filePath("escape")));
    EXPECT_EQ(test::await(store.read("../escape")), QString("x"));
}

// Without a session bus nothing answers for the keyring: the store falls back
// to the file and says so once.
TEST(PlatformSecureStore, FallsBackToTheFileWithoutAKeyring) {
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "a session bus is present";
    QTemporaryDir dir;
    LogCapture log;
    PlatformSecureStore store("OstrelCentre-test", std::make_unique<FileSecureStore>(dir.filePath("secure")));
    test::await(store.write("ostrel.private_session", "secret"));
    EXPECT_TRUE(store.usingFallback());
    EXPECT_EQ(test::await(store.read("ostrel.private_session")), QString("secret"));
    EXPECT_EQ(modeOf(dir.filePath("secure/ostrel.private_session")), 0600u);
    EXPECT_EQ(log.lines().size(), 1);
    EXPECT_FALSE(log.lines().join("").contains("secret"));
}

}  // namespace
