#include <gtest/gtest.h>

#include <QFileInfo>
#include <QQuickItem>
#include <QQuickView>

#include "app/app_main.h"
#include "app/provider_scope.h"
#include "core/common/log.h"
#include "core/storage/installed_apps_store.h"
#include "core/storage/preference_store.h"
#include "core/sync/shared_store.h"
#include "core/theme/theme_mode.h"
#include "host/host_services.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

TEST(Startup, FirstRunOpensTheWindowAndShowsSignIn) {
    test::TempHome home;
    PluginRegistry registry;
    auto links = std::make_shared<host::LocalDeepLinkSource>("ostrel-test-" + QString::number(QCoreApplication::applicationPid()), std::nullopt);
    auto platform = host::registerGeneratedPlugins(registry, links);
    platform->openPreferences = []() -> QCoro::Task<std::shared_ptr<PreferenceStore>> {
        co_return std::make_shared<InMemoryPreferenceStore>();
    };
    registerAppSidePlugins(registry);
    EXPECT_EQ(registry.keys(), (QStringList{"deep_link_source", "application_information", "screen_information",
                                            "preference_store", "url_opener", "window_manager",
                                            "application_support_folder", "preference_store", "url_opener"}));

    auto container = test::await(appMain(platform));
    auto& view = static_cast<host::QuickWindowManager&>(*platform->windowManager).view();
    EXPECT_EQ(view.title(), "Ostrel");
    EXPECT_EQ(view.minimumSize(), QSize(880, 620));
    EXPECT_EQ(view.size(), QSize(1180, 760));
    EXPECT_TRUE(QFileInfo(home.sharedRoot()).isDir());
    EXPECT_EQ(ProviderScope::of(view.engine()), container);
    EXPECT_EQ(container->read(themeModeProvider), ThemeMode::system);
    EXPECT_EQ(container->read(sharedStoreProvider)->root(), home.sharedRoot());
    EXPECT_TRUE(container->read(installedAppsStoreProvider)->readAll().isEmpty());
    ASSERT_TRUE(test::runUntil([&] { return view.rootObject() && view.rootObject()->findChild<QObject*>("signInScreen"); }));
    EXPECT_TRUE(view.isVisible());
}

TEST(Startup, AFailingRegistrationIsLoggedAndTheNextOneRuns) {
    PluginRegistry registry;
    LogCapture log;
    bool nextRan = false;
    registry.add("broken_service", [] { throw std::runtime_error("no such folder"); });
    registry.add("next_service", [&] { nextRan = true; });
    EXPECT_TRUE(nextRan);
    EXPECT_EQ(log.lines(), QStringList{"`broken_service` threw an error: no such folder. The app may not function as "
                                       "expected until you remove this plugin from CMakeLists.txt"});
}

TEST(LocalDeepLinkSource, ASecondInstanceHandsItsLinkOver) {
    const QString name = "ostrel-test-links-" + QString::number(QCoreApplication::applicationPid());
    host::LocalDeepLinkSource running(name, QUrl("ostrel://refresh-session?for=first"));
    ASSERT_TRUE(running.listen());
    host::LocalDeepLinkSource second(name, std::nullopt);
    EXPECT_FALSE(second.listen());

    std::vector<QUrl> links;
    std::vector<QString> errors;
    auto sub = running.links().listen({[&](const QUrl& u) { links.push_back(u); },
                                       [&](std::exception_ptr e) { errors.push_back(errorText(e)); }, {}});
    EXPECT_EQ(test::await(running.initialLink()), QUrl("ostrel://refresh-session?for=first"));
    EXPECT_TRUE(host::LocalDeepLinkSource::handOver(name, QUrl("ostrel://refresh-session?for=halvo")));
    ASSERT_TRUE(test::runUntil([&] { return !links.empty(); }));
    EXPECT_EQ(links[0], QUrl("ostrel://refresh-session?for=halvo"));
    running.deliver("::not a link::");
    EXPECT_EQ(errors.size(), 1u);
}

TEST(LocalDeepLinkSource, LinkComesFromTheArguments) {
    EXPECT_EQ(host::LocalDeepLinkSource::linkFromArguments({"ostrel_centre", "OSTREL://refresh-session?for=x"}),
              QUrl("ostrel://refresh-session?for=x"));
    EXPECT_EQ(host::LocalDeepLinkSource::linkFromArguments({"ostrel_centre", "--verbose"}), std::nullopt);
}

}  // namespace
