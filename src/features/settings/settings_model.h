#pragma once

#include <functional>

#include <QString>
#include <QtQml/qqmlregistration.h>

#include "core/common/background.h"
#include "core/common/date_time.h"
#include "core/providers/provider_container.h"
#include "ui/provider_scope.h"

namespace ostrel {

struct PackageInfo {
    QString version;
    QString buildNumber;
};

// The app's version and build, asked of the platform once per run.
extern const FutureProvider<PackageInfo> packageInfoProvider;

// The Settings screen: appearance, the system facts, and a sign-out that
// happens at most once however often it is confirmed.
class SettingsModel : public ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int themeMode READ themeMode NOTIFY changed)
    Q_PROPERTY(bool updateNotices READ updateNotices NOTIFY changed)
    Q_PROPERTY(bool autoUpdates READ autoUpdates NOTIFY changed)
    Q_PROPERTY(QString platformLabel READ platformLabel NOTIFY changed)
    Q_PROPERTY(QString systemVersion READ systemVersion CONSTANT)
    Q_PROPERTY(QString appVersion READ appVersion NOTIFY changed)
    Q_PROPERTY(QString renewal READ renewal NOTIFY changed)
    Q_PROPERTY(bool signingOut READ signingOut NOTIFY changed)
    // What the hub keeps besides the apps: the kept versions and the downloads.
    Q_PROPERTY(QString diskUsage READ diskUsage NOTIFY changed)
public:
    using ViewModel::ViewModel;

    // 0 system, 1 light, 2 dark.
    int themeMode() const { return themeMode_; }
    QString platformLabel() const { return platformLabel_; }
    static QString systemVersion();
    QString appVersion() const { return appVersion_; }
    // The plan's renewal date, or "—".
    QString renewal() const { return renewal_; }
    bool signingOut() const { return signingOut_; }

    // Choosing the mode in effect writes nothing.
    Q_INVOKABLE void chooseMode(int mode);
    bool updateNotices() const { return updateNotices_; }
    Q_INVOKABLE void setUpdateNotices(bool on);
    bool autoUpdates() const { return autoUpdates_; }
    Q_INVOKABLE void setAutoUpdates(bool on);
    Q_INVOKABLE void signOut();

    static QString renewalText(const std::optional<DateTime>& date);
    QString diskUsage() const { return diskUsage_; }
    // "92 MB · попередні версії 46 MB, завантаження 46 MB".
    static QString diskUsageText(int64_t keptVersions, int64_t downloads);

    ~SettingsModel() override;

signals:
    void changed();

protected:
    void start() override;

private:
    int themeMode_ = 0;
    QString platformLabel_;
    QString appVersion_ = QStringLiteral("…");
    QString renewal_ = QStringLiteral("—");
    bool signingOut_ = false;
    ProviderSubscription themeSubscription_, packageSubscription_, sessionSubscription_;
    bool updateNotices_ = true;
    ProviderSubscription noticesSubscription_;
    QCoro::Task<> measure(uint64_t generation);
    void measureInBackground();
    bool autoUpdates_ = false;
    ProviderSubscription autoUpdatesSubscription_;
    QString diskUsage_ = QStringLiteral("…");
    uint64_t measured_ = 0;
    std::function<void()> stopListening_;
    TaskScope tasks_;
};

}  // namespace ostrel
