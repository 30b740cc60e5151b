#include "app_main.h"

#include <future>

#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QQmlEngine>
#include <QSettings>

#include "app/tabs.h"
#include "app/update_notifier.h"
#include "core/installer/auto_updater.h"
#include "core/auth/auth_repository.h"
#include "core/auth/session_store.h"
#include "core/catalog/catalog_refresher.h"
#include "core/common/background.h"
#include "core/common/log.h"
#include "core/deeplinks/deep_link_handler.h"
#include "core/storage/installed_apps_store.h"
#include "core/storage/preference_store.h"
#include "core/sync/sibling_files_watch.h"
#include "core/theme/theme_mode.h"
#include "core/updates/update_notices.h"
#include "hub/hub_services.h"
#include "theme/app_theme.h"
#include "ui/provider_scope.h"

namespace ostrel {

const Provider<std::shared_ptr<AppInfo>> appInfoProvider("appInfoProvider", [](Ref&) -> std::shared_ptr<AppInfo> {
    throw UnimplementedError("Override appInfoProvider from main()");
});

void ServiceRegistry::add(const QString& key, const std::function<void()>& registration) {
    keys_.append(key);
    try {
        registration();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("`%1` threw an error: %2. The app may not function as expected until you remove "
                               "this plugin from CMakeLists.txt")
                    .arg(key, QString::fromUtf8(e.what())));
    }
}

void registerAppSideServices(ServiceRegistry& registry) {
    registry.add(QStringLiteral("application_support_folder"), [] { useHubIdentity(); });
    registry.add(QStringLiteral("preference_store"), [] { QSettings::setDefaultFormat(QSettings::NativeFormat); });
    registry.add(QStringLiteral("url_opener"), [] {});
}

namespace {
QCoro::Task<> showAndFocus(std::shared_ptr<WindowManager> window) {
    co_await window->show();
    co_await window->focus();
}
}  // namespace

QCoro::Task<std::shared_ptr<ProviderContainer>> appMain(std::shared_ptr<NativeServices> native) {
    // Bound to the host engine first: the bundled fonts are part of it, read (with
    // the system's list) on a worker while the engine is made. The toolkit's
    // own texts follow en_US; the app's texts are its own Ukrainian literals.
    std::future<void> fonts = std::async(std::launch::async, &AppTheme::loadFonts);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    WindowManager& window = *native->windowManager;
    co_await window.ensureInitialized();
    // The root view is read while the fonts come in.
    window.readViewsAhead({QStringLiteral("OstrelCentreApp")});
    fonts.get();
    // Every text measures the application's font once before its own: the
    // body face, which the first frame draws anyway, rather than the system's.
    QFont body(AppTheme::sans());
    body.setPixelSize(14);
    QGuiApplication::setFont(body);

    // The window, made once the fonts are in, shown and focused while the
    // rest goes on.
    WindowOptions options{QStringLiteral("Ostrel"), QSize(1180, 760), QSize(880, 620), true,
                          QColor::fromRgba(0xFFF7F7F5), true};
    // Named first: g++ 12 mishandles a lambda temporary inside a co_await operand.
    std::function<QCoro::Task<>()> showLater = [windowPtr = native->windowManager] {
        return showAndFocus(windowPtr);
    };
    co_await window.waitUntilReadyToShow(options, showLater);

    // Preferences, loaded.
    std::shared_ptr<PreferenceStore> preferences = co_await native->openPreferences();

    // What this hub has installed, shared folder, session store, account client.
    HubServices services = co_await openHubServices(preferences);
    auto auth = services.auth;
    // ... and what follows the splash while the root is made and drawn: the
    // main frame and its first screen when a session is stored, else the
    // sign-in screen. A wrong guess (a session that does not read) costs
    // only that reading.
    if (QFileInfo::exists(services.sessionStore->file()))
        window.readViewsAhead({QStringLiteral("ShellScaffold"), QStringLiteral("DiscoverScreen")});
    else
        window.readViewsAhead({QStringLiteral("SignInScreen")});

    // Deep links: subscribed at once, the launch link handled in the background.
    auto deepLinks = std::make_shared<DeepLinkHandler>(auth, native->deepLinks);
    auto started = deepLinks->start();

    // The root scope and the view tree.
    std::vector<Override> overrides = services.overrides();
    overrides.push_back(deepLinkHandlerProvider.overrideWithValue(deepLinks));
    // The host's link opener and version facts, for the screens.
    overrides.push_back(urlOpenerProvider.overrideWithValue(native->urlOpener));
    overrides.push_back(appInfoProvider.overrideWithValue(native->appInfo));
    auto container = std::make_shared<ProviderContainer>(std::move(overrides));
    ProviderScope::attach(window.engine(), container);
    // These live as long as the window's engine.
    auto* refresher = new CatalogRefresher(container, CatalogRefresher::kDefaultInterval, window.engine());
    window.afterFirstFrame([refresher = QPointer(refresher), installedApps = std::weak_ptr(services.installedApps),
                            weakContainer = std::weak_ptr(container), shared = services.shared,
                            engine = QPointer(window.engine())] {
        if (refresher) refresher->watchReachability();
        // Another process of the hub (the command line) installing or removing an app.
        if (auto store = installedApps.lock()) store->watchOtherProcesses();
        // What the sibling apps write while the window is open.
        if (auto c = weakContainer.lock(); c && engine) new SiblingFilesWatch(c, shared, engine);
        // Updates that install themselves, when the person turned that on.
        if (auto c = weakContainer.lock(); c && engine) new AutoUpdater(c, engine);
    });
    auto* notifier = new UpdateNotifier(container, preferences, window.engine());
    // Weak: the window owns the notifier, which must not own the window back.
    QObject::connect(notifier, &UpdateNotifier::openLibraryRequested, notifier,
                     [weakContainer = std::weak_ptr(container), weakWindow = std::weak_ptr(native->windowManager)] {
                         if (auto c = weakContainer.lock()) c->notifier(selectedTabProvider).setState(ShellTab::library);
                         if (auto w = weakWindow.lock())
                             runInBackground(w->focus(), QStringLiteral("[Window] bringing forward failed:"));
                     });
    window.startViewTree(QStringLiteral("OstrelCentreApp"));
    co_return container;
}

}  // namespace ostrel
