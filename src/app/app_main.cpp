#include "app_main.h"

#include <QCoreApplication>
#include <QLocale>
#include <QQmlEngine>
#include <QSettings>

#include "app/provider_scope.h"
#include "core/auth/auth_repository.h"
#include "app/update_notifier.h"
#include "core/catalog/catalog_refresher.h"
#include "core/common/background.h"
#include "core/updates/update_notices.h"
#include "features/shell/shell_model.h"
#include "core/auth/secure_store.h"
#include "platform/keychain_store.h"
#include "core/auth/session_store.h"
#include "core/common/log.h"
#include "core/common/service_url.h"
#include "core/deeplinks/deep_link_handler.h"
#include "core/storage/installed_apps_store.h"
#include "core/storage/preference_store.h"
#include "core/sync/shared_store.h"
#include "theme/app_theme.h"
#include "core/theme/theme_mode.h"

namespace ostrel {

const Provider<std::shared_ptr<UrlOpener>> urlOpenerProvider(
    "urlOpenerProvider", [](Ref&) -> std::shared_ptr<UrlOpener> {
        throw UnimplementedError("Override urlOpenerProvider from main()");
    });

const Provider<std::shared_ptr<AppInfo>> appInfoProvider("appInfoProvider", [](Ref&) -> std::shared_ptr<AppInfo> {
    throw UnimplementedError("Override appInfoProvider from main()");
});

void PluginRegistry::add(const QString& key, const std::function<void()>& registration) {
    keys_.append(key);
    try {
        registration();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("`%1` threw an error: %2. The app may not function as expected until you remove "
                               "this plugin from CMakeLists.txt")
                    .arg(key, QString::fromUtf8(e.what())));
    }
}

void registerAppSidePlugins(PluginRegistry& registry) {
    registry.add(QStringLiteral("application_support_folder"), [] {
        QCoreApplication::setOrganizationName(QStringLiteral("studio.ostrel"));
        QCoreApplication::setApplicationName(QStringLiteral("OstrelCentre"));
    });
    registry.add(QStringLiteral("preference_store"), [] { QSettings::setDefaultFormat(QSettings::NativeFormat); });
    registry.add(QStringLiteral("url_opener"), [] {});
}

namespace {
QCoro::Task<> showAndFocus(std::shared_ptr<WindowManager> window) {
    co_await window->show();
    co_await window->focus();
}
}  // namespace

QCoro::Task<std::shared_ptr<ProviderContainer>> appMain(std::shared_ptr<Platform> platform) {
    // 1. Bind to the host engine: the bundled fonts are part of it. The toolkit's
    // own texts follow en_US; the app's texts are its own Ukrainian literals.
    AppTheme::loadFonts();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    // 2-3. The window, shown and focused while the rest goes on.
    WindowManager& window = *platform->windowManager;
    co_await window.ensureInitialized();
    WindowOptions options{QStringLiteral("Ostrel"), QSize(1180, 760), QSize(880, 620), true,
                          QColor::fromRgba(0xFFF7F7F5), true};
    // Named first: g++ 12 mishandles a lambda temporary inside a co_await operand.
    std::function<QCoro::Task<>()> showLater = [windowPtr = platform->windowManager] {
        return showAndFocus(windowPtr);
    };
    co_await window.waitUntilReadyToShow(options, showLater);

    // 4. Preferences, loaded.
    std::shared_ptr<PreferenceStore> preferences = co_await platform->openPreferences();

    // 5. What this hub has installed.
    auto installedApps = std::make_shared<InstalledAppsStore>(preferences);

    // 6-8. Shared folder, session store, account client.
    std::shared_ptr<SharedStore> shared = co_await SharedStore::open();
    auto sessionStore = std::make_shared<SessionStore>(shared);
    auto secureStore = std::make_shared<PlatformSecureStore>(
        QStringLiteral("studio.ostrel.OstrelCentre"), std::make_unique<FileSecureStore>(FileSecureStore::defaultFolder()));
    auto auth = std::make_shared<AuthRepository>(preferences, secureStore, sessionStore, AuthConfig{accountServiceUrl()});

    // 9. Deep links: subscribed at once, the launch link handled in the background.
    auto deepLinks = std::make_shared<DeepLinkHandler>(auth, platform->deepLinks);
    auto started = deepLinks->start();

    // 10-11. The root scope and the view tree.
    std::vector<Override> overrides{
        installedAppsStoreProvider.overrideWithValue(installedApps),
        sharedStoreProvider.overrideWithValue(shared),
        authRepositoryProvider.overrideWithValue(auth),
        deepLinkHandlerProvider.overrideWithValue(deepLinks),
        themeModeProvider.overrideWith([preferences](Ref&) { return std::make_shared<ThemeModeController>(preferences); }),
        updateNoticesProvider.overrideWith(
            [preferences](Ref&) { return std::make_shared<UpdateNoticesController>(preferences); }),
        // The host's link opener and version facts, for the screens.
        urlOpenerProvider.overrideWithValue(platform->urlOpener),
        appInfoProvider.overrideWithValue(platform->appInfo),
    };
    auto container = std::make_shared<ProviderContainer>(std::move(overrides));
    ProviderScope::attach(window.engine(), container);
    // These live as long as the window's engine.
    new CatalogRefresher(container, CatalogRefresher::kDefaultInterval, window.engine());
    auto* notifier = new UpdateNotifier(container, preferences, window.engine());
    // Weak: the window owns the notifier, which must not own the window back.
    QObject::connect(notifier, &UpdateNotifier::openLibraryRequested, notifier,
                     [weakContainer = std::weak_ptr(container), weakWindow = std::weak_ptr(platform->windowManager)] {
                         if (auto c = weakContainer.lock()) c->notifier(selectedTabProvider).setState(ShellTab::library);
                         if (auto w = weakWindow.lock())
                             runInBackground(w->focus(), QStringLiteral("[Window] bringing forward failed:"));
                     });
    window.startViewTree(QStringLiteral("OstrelCentreApp"));
    co_return container;
}

}  // namespace ostrel
