#include "settings_model.h"

#include <QPointer>
#include <QSysInfo>

#include "app/native_services.h"
#include "core/auth/auth_repository.h"
#include "core/auth/session_store.h"
#include "core/common/background.h"
#include "core/platform/os.h"
#include "core/theme/theme_mode.h"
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
    packageSubscription_ = container().listen(
        packageInfoProvider,
        [this](const AsyncValue<PackageInfo>& info) {
            appVersion_ = info.maybeWhen([](const PackageInfo& p) { return p.version + QLatin1Char('+') + p.buildNumber; },
                                         [] { return QStringLiteral("…"); });
            emit changed();
        },
        true);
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
