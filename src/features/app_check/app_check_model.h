#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include "core/catalog/catalog.h"
#include "core/common/background.h"
#include "core/installer/app_check.h"
#include "ui/provider_scope.h"

namespace ostrel {

// What the check of one installed app shows: its progress, its finding in a
// sentence, and for a damaged file the way back with what it will cost.
struct AppCheckView {
    enum class Kind { idle, checking, healthy, unknown, damaged, repairing, repaired, unrepairable };
    Kind kind = Kind::idle;
    QString title;
    QString message;
    // The plan a repair follows, asked before it runs.
    QString repairPlan;
    double progress = 0;  // 0..1 while checking or repairing
    QString progressLine;
};

// "Check" on an app's page and in the Library: the installed file hashed
// against the digest recorded at its installation, off the window's thread,
// and, with the person's consent, rebuilt through the app's install controller
// (from the file's good blocks where the release has a block map).
class AppCheckModel : public ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString appId READ appId WRITE setAppId NOTIFY appIdChanged)
    Q_PROPERTY(State state READ state NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString repairPlan READ repairPlan NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString progressLine READ progressLine NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
public:
    enum class State { Idle, Checking, Healthy, Unknown, Damaged, Repairing, Repaired, Unrepairable };
    Q_ENUM(State)

    explicit AppCheckModel(QObject* parent = nullptr);

    QString appId() const { return appId_; }
    void setAppId(const QString& id);
    State state() const { return static_cast<State>(view_.kind); }
    QString title() const { return view_.title; }
    QString message() const { return view_.message; }
    QString repairPlan() const { return view_.repairPlan; }
    double progress() const { return view_.progress; }
    QString progressLine() const { return view_.progressLine; }
    bool busy() const { return state() == State::Checking || state() == State::Repairing; }

    // Hashes the installed file; ignored while a check or repair runs.
    Q_INVOKABLE void check();
    // The consent: rebuilds a damaged or missing file; only after a check found one.
    Q_INVOKABLE void repair();
    // Back to idle, once a finding has been read.
    Q_INVOKABLE void dismiss();

    // The rules, for tests.
    static AppCheckView viewOf(const AppCheck& check, const QString& appName,
                               const std::optional<PlatformRelease>& release);
    static QString hashedLine(int64_t hashed, int64_t total);

signals:
    void appIdChanged();
    void changed();

protected:
    void start() override;

private:
    QCoro::Task<> runCheck();
    QCoro::Task<> runRepair();
    void pollHashing();
    void set(AppCheckView view);
    void find();

    QString appId_;
    std::optional<Catalog> catalog_;
    std::optional<AppEntry> app_;
    std::optional<PlatformRelease> release_;
    AppCheckView view_;
    ProviderSubscription catalogSubscription_;
    // Written by the worker that hashes, read by the timer that shows it.
    struct Hashing {
        std::atomic<int64_t> hashed = 0, total = 0;
    };
    std::shared_ptr<Hashing> hashing_;
    QTimer poll_;
    TaskScope tasks_;
};

}  // namespace ostrel
