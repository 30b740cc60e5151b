#include "hub_services.h"

#include <QCoreApplication>

#include "core/auth/auth_repository.h"
#include "core/auth/session_store.h"
#include "core/common/service_url.h"
#if defined(Q_OS_MACOS)
#include "core/download/download_manager.h"
#endif
#include "core/storage/installed_apps_store.h"
#include "core/storage/preference_store.h"
#include "core/storage/shared_store.h"
#include "core/theme/theme_mode.h"
#include "core/updates/auto_updates.h"
#include "core/updates/update_notices.h"
#include "hub/keychain_store.h"

namespace ostrel {

void useHubIdentity() {
    QCoreApplication::setOrganizationName(QStringLiteral("studio.ostrel"));
    QCoreApplication::setApplicationName(QStringLiteral("OstrelCentre"));
}

QCoro::Task<HubServices> openHubServices(std::shared_ptr<PreferenceStore> preferences) {
    HubServices s;
    s.preferences = preferences;
    s.installedApps = std::make_shared<InstalledAppsStore>(preferences);
    s.shared = co_await SharedStore::open();
    s.sessionStore = std::make_shared<SessionStore>(s.shared);
    auto secureStore = std::make_shared<PlatformSecureStore>(
        QStringLiteral("studio.ostrel.OstrelCentre"), std::make_unique<FileSecureStore>(FileSecureStore::defaultFolder()));
    s.auth = std::make_shared<AuthRepository>(preferences, secureStore, s.sessionStore, AuthConfig{accountServiceUrl()});
    co_return s;
}

std::vector<Override> HubServices::overrides() const {
    auto prefs = preferences;
    std::vector<Override> list{
        installedAppsStoreProvider.overrideWithValue(installedApps),
        sharedStoreProvider.overrideWithValue(shared),
        sessionStoreProvider.overrideWithValue(sessionStore),
        authRepositoryProvider.overrideWithValue(auth),
        themeModeProvider.overrideWith([prefs](Ref&) { return std::make_shared<ThemeModeController>(prefs); }),
        updateNoticesProvider.overrideWith([prefs](Ref&) { return std::make_shared<UpdateNoticesController>(prefs); }),
        autoUpdatesProvider.overrideWith([prefs](Ref&) { return std::make_shared<AutoUpdatesController>(prefs); }),
    };
#if defined(Q_OS_MACOS)
    // ~/Downloads is a folder macOS asks the user's consent for: the first
    // install would stop at that question. Application Support needs none.
    list.push_back(downloadManagerProvider.overrideWith([](Ref&) {
        DownloadFolders folders = DownloadFolders::system();
        folders.userDownloads = [] { return std::optional<QString>(); };
        return std::make_shared<DownloadManager>(std::move(folders));
    }));
#endif
    return list;
}

}  // namespace ostrel
