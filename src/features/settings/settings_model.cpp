#include "settings_model.h"

#include <QPointer>
#include <QSysInfo>

#include "app/native_services.h"
#include "core/auth/auth_repository.h"
#include "core/auth/session_store.h"
#include "core/common/background.h"
#include "core/common/byte_format.h"
#include "core/download/download_manager.h"
#include "core/installer/app_installer.h"
#include "core/installer/hub_disk_usage.h"
#include "core/storage/installed_apps_store.h"
#include "core/platform/os.h"
#include "core/theme/theme_mode.h"
#include "core/updates/auto_updates.h"
#include "core/updates/update_notices.h"
#include "ui/format.h"

namespace ostrel {

namespace {
QCoro::Task<PackageInfo> packageInfoOf(std::shared_ptr<AppInfo> info) {
    co_return PackageInfo{info->version(), info->buildNumber()};
}
}  // namespace

const FutureProvider<PackageInfo> packageInfoProvider("packageInfoProvider", [](Ref& ref) {
    return packageInfoOf(ref.watch(appInfoProvider));
});

QString SettingsModel::systemVersion() { return QSysInfo::prettyProductName(); }

QString SettingsModel::renewalText(const std::optional<DateTime>& date) {
    if (!date) return QStringLiteral("—");
    return dateText(*date);
}

QString SettingsModel::diskUsageText(int64_t keptVersions, int64_t downloads) {
    const auto bytes = [](int64_t n) { return formatBytes(static_cast<double>(n)); };
    return QStringLiteral("%1 · попередні версії %2, завантаження %3")
        .arg(bytes(keptVersions + downloads), bytes(keptVersions), bytes(downloads));
}

SettingsModel::~SettingsModel() {
    if (stopListening_) stopListening_();
}

void SettingsModel::measureInBackground() {
    tasks_.start(measure(++measured_), QStringLiteral("[Settings] disk usage not measured:"));
}

QCoro::Task<> SettingsModel::measure(uint64_t generation) {
    QPointer<SettingsModel> self(this);
    const QString kept = container().read(appInstallerProvider)->keptRoot();
    const QString downloads = co_await container().read(downloadManagerProvider)->downloadDirectory();
    if (!self) co_return;
    const HubDiskUsage usage = co_await measureHubDiskUsage(kept, downloads);
    if (!self || generation != measured_) co_return;
    diskUsage_ = diskUsageText(usage.keptVersions, usage.downloads);
    emit changed();
}

void SettingsModel::start() {
    const OsFamily os = container().read(currentOsProvider);
    platformLabel_ = container().read(osDetectorProvider)->label(os);
    themeSubscription_ = container().listen(
        themeModeProvider,
        [this](const ThemeMode& mode) {
            themeMode_ = static_cast<int>(mode);
            emit changed();
        },
        true);
    noticesSubscription_ = container().listen(
        updateNoticesProvider,
        [this](const bool& on) {
            updateNotices_ = on;
            emit changed();
        },
        true);
    autoUpdatesSubscription_ = container().listen(
        autoUpdatesProvider,
        [this](const bool& on) {
            autoUpdates_ = on;
            emit changed();
        },
        true);
    packageSubscription_ = container().listen(
        packageInfoProvider,
        [this](const AsyncValue<PackageInfo>& info) {
            appVersion_ = info.maybeWhen([](const PackageInfo& p) { return p.version + QLatin1Char('+') + p.buildNumber; },
                                         [] { return QStringLiteral("…"); });
            emit changed();
        },
        true);
    // An installation, an update or a removal (here or by another process) changes it.
    auto store = container().read(installedAppsStoreProvider);
    QPointer<SettingsModel> self(this);
    const int listener = store->addListener([self] {
        if (self) self->measureInBackground();
    });
    stopListening_ = [store, listener] { store->removeListener(listener); };
    measureInBackground();
    sessionSubscription_ = container().listen(
        sessionProvider,
        [this](const AsyncValue<std::optional<UserSession>>& value) {
            const auto* session = value.valueOrNull();
            renewal_ = session && session->has_value() ? renewalText((*session)->profile.planRenewsAt) : QStringLiteral("—");
            emit changed();
        },
        true);
}

void SettingsModel::chooseMode(int mode) {
    if (!started() || mode < 0 || mode > 2 || mode == themeMode_) return;
    auto& controller = container().notifier(themeModeProvider);
    runInBackground(controller.set(static_cast<ThemeMode>(mode)), QStringLiteral("[Settings] theme change failed:"));
}

void SettingsModel::setUpdateNotices(bool on) {
    if (!started() || on == updateNotices_) return;
    runInBackground(container().notifier(updateNoticesProvider).set(on),
                    QStringLiteral("[Settings] notification setting failed:"));
}

void SettingsModel::setAutoUpdates(bool on) {
    if (!started() || on == autoUpdates_) return;
    runInBackground(container().notifier(autoUpdatesProvider).set(on),
                    QStringLiteral("[Settings] automatic updates setting failed:"));
}

void SettingsModel::signOut() {
    if (!started() || signingOut_) return;
    signingOut_ = true;
    emit changed();
    auto actions = container().read(authActionsProvider);
    QPointer<SettingsModel> self(this);
    runInBackground(
        [](std::shared_ptr<AuthActions> a, QPointer<SettingsModel> model) -> QCoro::Task<> {
            struct Done {
                QPointer<SettingsModel> model;
                ~Done() {
                    if (model) {
                        model->signingOut_ = false;
                        emit model->changed();
                    }
                }
            } done{model};
            co_await a->signOut();
        }(actions, self),
        QStringLiteral("[Settings] sign-out failed:"));
}

}  // namespace ostrel
