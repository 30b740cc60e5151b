#include <gtest/gtest.h>

#include "support/test_support.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include "core/storage/preference_store.h"

using namespace ostrel;

namespace {

TEST(SettingsPreferenceStore, WritesAreVisibleAtOnceAndSurviveAReopen) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("prefs.ini");
    {
        auto store = test::await(SettingsPreferenceStore::open(ini));
        EXPECT_EQ(store->getString("ostrel.theme_mode"), std::nullopt);
        auto write = store->setString("ostrel.theme_mode", "dark");
        EXPECT_EQ(store->getString("ostrel.theme_mode"), QString("dark"));  // before any suspension
        test::await(std::move(write));
        test::await(store->setString("ostrel.installed_apps", "{\"tamrin\":\"1.0.0\"}"));
        test::await(store->remove("ostrel.installed_apps"));
        EXPECT_EQ(store->getString("ostrel.installed_apps"), std::nullopt);
    }
    auto reopened = test::await(SettingsPreferenceStore::open(ini));
    EXPECT_EQ(reopened->getString("ostrel.theme_mode"), QString("dark"));
    EXPECT_EQ(reopened->getString("ostrel.installed_apps"), std::nullopt);
}

TEST(SettingsPreferenceStore, AValueOfAnotherTypeIsAnError) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("prefs.ini");
    {
        QSettings raw(ini, QSettings::IniFormat);
        raw.setValue("ostrel.private_session", QStringList{"a", "b"});
    }
    auto store = test::await(SettingsPreferenceStore::open(ini));
    EXPECT_THROW(store->getString("ostrel.private_session"), std::runtime_error);
}

TEST(SettingsPreferenceStore, AFailedWriteIsReported) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("prefs.ini");
    QDir().mkpath(ini);  // a folder stands where the file must go
    auto store = test::await(SettingsPreferenceStore::open(ini));
    EXPECT_THROW(test::await(store->setString("ostrel.theme_mode", "light")), std::runtime_error);
}

}  // namespace
