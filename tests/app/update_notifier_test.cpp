// Runs inside a private session bus (tests/support/with_session_bus.sh), where
// this test plays the desktop's notification service.
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QVariantMap>

#include "app/update_notifier.h"
#include "core/catalog/catalog_repository.h"
#include "core/platform/os.h"
#include "core/storage/installed_apps_store.h"
#include "core/storage/preference_store.h"
#include "core/updates/pending_updates.h"
#include "support/http_server.h"
#include "support/test_support.h"

using namespace ostrel;

namespace {

// Receives the notifier's calls over D-Bus and remembers what it was told. The class info sets the
// interface name and the slot's parameter types form the message signature, so changing either one
// means that calls no longer find `Notify`.
class StandInNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList summaries;
    QStringList lastActions;
    uint lastId = 0;

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
        Q_UNUSED(appName);
        Q_UNUSED(replacesId);
        Q_UNUSED(icon);
        Q_UNUSED(body);
        Q_UNUSED(hints);
        Q_UNUSED(timeout);
        summaries.append(summary);
        lastActions = actions;
        // Ids start at 41 for the first notice. The test sends the last one back in its click, as
        // a desktop does, so the notifier can recognise its own notice.
        return lastId = 40 + static_cast<uint>(summaries.size());
    }
};

TEST(UpdateNotifier, TellsNewUpdatesOnceAndOpensTheLibraryWhenClicked) {
    // Keeps the test from claiming the notification service's name on a developer's real desktop.
    if (!qEnvironmentVariableIsSet("OSTREL_TEST_SESSION_BUS")) GTEST_SKIP() << "no private session bus here";
    // The service speaks over a connection of its own, as the desktop would.
    QDBusConnection desktop = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "stand-in-notifications");
    ASSERT_TRUE(desktop.isConnected());
    StandInNotifications service;
    ASSERT_TRUE(desktop.registerService("org.freedesktop.Notifications"));
    ASSERT_TRUE(desktop.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots));

    test::TempHome home;
    QDir().mkpath(home.path() + "/apps");
    // Both the program file and the record of version 2.4.1 are set up. The catalogue starts at
    // the same version, so the first load has nothing to announce.
    test::writeFile(home.path() + "/apps/lintra.AppImage", "program");
    auto preferences = std::make_shared<InMemoryPreferenceStore>();
    test::await(InstalledAppsStore(preferences).markInstalled("lintra", "2.4.1"));
    // The handler runs on the server's thread: the counter is atomic and `version` is read and
    // written under the mutex.
    std::atomic<int> served{0};
    std::string version = "2.4.1";
    std::mutex mutex;
    test::HttpServer server;
    server.get("/v1.json", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        res.set_content(test::fixtureCatalogWithLintra(version), "application/json");
        ++served;
    });
    server.start();
    auto container = test::updatesContainer(
        server.url("/v1.json"), home.path(), preferences,
        {updateNoticesProvider.overrideWith([preferences](Ref&) { return std::make_shared<UpdateNoticesController>(preferences); })});
    // Publishes a version and waits for the app to take it in. A higher `served` proves a new
    // request was made, and the end of loading proves its answer was used; either one alone could
    // still describe the old state.
    const auto loadAgain = [&](const std::string& next) {
        {
            // The lock ends with this block. Held during the wait below, it would block the
            // handler whose answer is awaited.
            std::lock_guard lock(mutex);
            version = next;
        }
        const int before = served;
        container->invalidate(catalogProvider);
        ASSERT_TRUE(test::runUntil([&] { return served > before && !container->read(pendingUpdatesProvider).isLoading(); }));
        test::runFor(std::chrono::milliseconds(200));  // time for a notice to reach the service
    };

    UpdateNotifier notifier(container, preferences);
    int libraryAsked = 0;
    QObject::connect(&notifier, &UpdateNotifier::openLibraryRequested, [&] { ++libraryAsked; });
    // The first load must be complete before a release appears, so that 2.5.0 arrives as a change.
    // The list checked next shows that this load raised no notice.
    ASSERT_TRUE(test::runUntil([&] { return container->read(pendingUpdatesProvider).hasValue(); }));

    loadAgain("2.5.0");  // a new release found in the background
    ASSERT_EQ(service.summaries, QStringList{"Доступні оновлення: Lintra 2.5.0"});
    // Actions come as pairs of key and label; the key `default` stands for a click on the notice
    // itself.
    EXPECT_EQ(service.lastActions.value(0), "default");
    loadAgain("2.5.0");  // the same version again: not told twice
    EXPECT_EQ(service.summaries.size(), 1);

    QDBusMessage click = QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                                    "ActionInvoked");
    // The id must go out as an unsigned integer and the key as a string, or the signal's signature
    // would not match.
    click << service.lastId << QString("default");
    ASSERT_TRUE(desktop.send(click));
    ASSERT_TRUE(test::runUntil([&] { return libraryAsked == 1; }));

    test::await(container->notifier(updateNoticesProvider).set(false));  // the Settings switch
    EXPECT_EQ(preferences->getString("ostrel.update_notifications"), QString("off"));
    loadAgain("2.6.0");
    EXPECT_EQ(service.summaries.size(), 1) << "turned off";
    // A version found while notices are off is still recorded as told.
    EXPECT_TRUE(preferences->getString("ostrel.notified_updates").value_or("").contains("lintra 2.6.0"));
}

}  // namespace

#include "update_notifier_test.moc"
