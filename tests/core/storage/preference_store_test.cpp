/*
 * Tests the preferences kept in an ini file: values are readable as soon as a write starts, last
 * across a reopen, and failures reach the caller. Most tests open a second store over the same
 * file, because the first could answer from memory. The last test runs a rival thread that takes
 * the store's lock file over and over, and shows that update() still gets through.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <QDir>
#include <QLockFile>
#include <QSettings>
#include <QTemporaryDir>

#include "core/storage/preference_store.h"

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

TEST(SettingsPreferenceStore, WritesAreVisibleAtOnceAndSurviveAReopen) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("prefs.ini");
    {
        auto store = test::await(SettingsPreferenceStore::open(ini));
        EXPECT_EQ(store->getString("ostrel.theme_mode"), std::nullopt);
        // The write is started but not awaited, so the next read shows that the new value is
        // visible before the write has finished.
        auto write = store->setString("ostrel.theme_mode", "dark");
        EXPECT_EQ(store->getString("ostrel.theme_mode"), QString("dark"));  // before any suspension
        test::await(std::move(write));
        test::await(store->setString("ostrel.installed_apps", "{\"tamrin\":\"1.0.0\"}"));
        test::await(store->remove("ostrel.installed_apps"));
        EXPECT_EQ(store->getString("ostrel.installed_apps"), std::nullopt);
    }
    // The first store went out of scope above, so these values must come from the file, and the
    // removed key must still be absent.
    auto reopened = test::await(SettingsPreferenceStore::open(ini));
    EXPECT_EQ(reopened->getString("ostrel.theme_mode"), QString("dark"));
    EXPECT_EQ(reopened->getString("ostrel.installed_apps"), std::nullopt);
}

TEST(SettingsPreferenceStore, AValueOfAnotherTypeIsAnError) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("prefs.ini");
    {
        // The inner scope matters: QSettings writes its changes out when destroyed, so the list is
        // on disk before the store opens the file.
        QSettings raw(ini, QSettings::IniFormat);
        raw.setValue("ostrel.private_session", QStringList{"a", "b"});
    }
    auto store = test::await(SettingsPreferenceStore::open(ini));
    // A list is not turned into text or treated as missing; reading it as a string throws.
    EXPECT_THROW(store->getString("ostrel.private_session"), std::runtime_error);
}

TEST(SettingsPreferenceStore, AFailedWriteIsReported) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("prefs.ini");
    QDir().mkpath(ini);  // a folder stands where the file must go
    auto store = test::await(SettingsPreferenceStore::open(ini));
    // Opening the store succeeded although the path is a folder; the failure shows when the write
    // is awaited.
    EXPECT_THROW(test::await(store->setString("ostrel.theme_mode", "light")), std::runtime_error);
}

// Another program of the user that records again and again holds the store's
// lock nearly all the time, letting go only for moments: a change waiting
// behind it still gets its turn in one of them.
TEST(SettingsPreferenceStore, AChangeGetsItsTurnBetweenAnotherProgramsChanges) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("prefs.ini");
    auto store = test::await(SettingsPreferenceStore::open(ini));
    std::atomic<bool> stop = false, holding = false;
    std::thread other([&] {
        // The name must be the one the store locks for its updates, or the two would not compete
        // at all.
        QLockFile lock(ini + ".update-lock");
        // Bounded: it stops when the change ended, or after a minute at most.
        for (int round = 0; round < 300 && !stop; ++round) {
            // A zero timeout means one try without waiting. With 200 ms held and 2 ms free, the
            // lock is taken about 99% of the time, and 300 rounds last about a minute.
            if (lock.tryLock(0)) {
                holding = true;
                std::this_thread::sleep_for(200ms);
                lock.unlock();
            }
            std::this_thread::sleep_for(2ms);
        }
    });
    // Waits until the thread has held the lock once, so that update() starts against real
    // competition.
    ASSERT_TRUE(test::runUntil([&] { return holding.load(); }));
    bool changed = false;
    // An error is caught and noted instead of leaving the test here, because the thread must first
    // be told to stop and joined: destroying a std::thread that is still joinable ends the
    // process.
    try {
        test::await(store->update("ostrel.installed_apps", [](const std::optional<QString>&) {
                        return std::optional<QString>("{\"tamrin\":\"1.0.0\"}");
                    }),
                    60s);
        changed = true;
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    stop = true;
    other.join();
    EXPECT_TRUE(changed);
    // Reads through a new store to show that the change reached the file.
    EXPECT_EQ(test::await(SettingsPreferenceStore::open(ini))->getString("ostrel.installed_apps"),
              QString("{\"tamrin\":\"1.0.0\"}"));
}

}  // namespace
