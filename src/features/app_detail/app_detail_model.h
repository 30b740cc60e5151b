#pragma once

#include <optional>
#include <utility>

#include <QColor>
#include <QTimer>
#include <functional>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "core/catalog/catalog.h"
#include "core/installer/install_controller.h"
#include "ui/provider_scope.h"
#include "ui/variant_list_model.h"

namespace ostrel {

namespace cta {
Q_NAMESPACE
QML_NAMED_ELEMENT(Cta)

// What the action area of the detail page offers; QML switches on it.
enum class Kind { WebOnly, UpdateAvailable, Installed, NotInstalled, Downloading, Installing, Success, HandedOff, Failure };
Q_ENUM_NS(Kind)

}  // namespace cta

// What the action area of the detail page shows for one state.
struct CtaView {
    using Kind = cta::Kind;
    Kind kind = Kind::WebOnly;
    QString updateNotice;  // "Доступне оновлення: v1.0 → v1.1"
    QString primaryText, primaryIcon;
    QString secondaryText, secondaryIcon;
    QString installedLine;  // "Встановлено · v1.4.0"
    QString rollbackText;   // "Повернути v1.3.0" while a previous version is kept
    QString statusIcon, statusText;
    bool statusIsError = false;
    double progress = 0;  // 0..1
    QString bytesLine, speedLine;
    QString progressAnnouncement;  // the last quarter reached, for screen readers
    QString retryLine;  // while a lost connection waits to resume
    QString detail;     // a failure's technical side, for "Деталі"
};

// The speed of a download over its last few seconds: a download that stalls
// falls to nothing instead of keeping its last figure.
class RecentSpeed {
public:
    static constexpr int64_t kWindowMs = 3000;
    void clear() { samples_.clear(); }
    void add(int64_t received, int64_t nowMs);
    // Bytes per second over the window that ends now; 0 when nothing came in it.
    double at(int64_t nowMs) const;

private:
    QList<std::pair<int64_t, int64_t>> samples_;  // (ms, bytes received)
};

// The full page of one catalog app: its facts for this computer and the one
// place that installs, updates, launches, removes or cancels it.
class AppDetailModel : public ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString appId READ appId WRITE setAppId NOTIFY appIdChanged)
    Q_PROPERTY(bool found READ found NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString tagline READ tagline NOTIFY changed)
    Q_PROPERTY(QString longDescription READ longDescription NOTIFY changed)
    Q_PROPERTY(QString letter READ letter NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(bool accentValid READ accentValid NOTIFY changed)
    Q_PROPERTY(QString iconSource READ iconSource NOTIFY changed)
    Q_PROPERTY(bool hasWeb READ hasWeb NOTIFY changed)
    Q_PROPERTY(ostrel::cta::Kind cta READ cta NOTIFY changed)
    Q_PROPERTY(QString updateNotice READ updateNotice NOTIFY changed)
    Q_PROPERTY(QString primaryText READ primaryText NOTIFY changed)
    Q_PROPERTY(QString primaryIcon READ primaryIcon NOTIFY changed)
    Q_PROPERTY(QString secondaryText READ secondaryText NOTIFY changed)
    Q_PROPERTY(QString secondaryIcon READ secondaryIcon NOTIFY changed)
    Q_PROPERTY(QString installedLine READ installedLine NOTIFY changed)
    Q_PROPERTY(QString rollbackText READ rollbackText NOTIFY changed)
    Q_PROPERTY(QString statusIcon READ statusIcon NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool statusIsError READ statusIsError NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString bytesLine READ bytesLine NOTIFY changed)
    Q_PROPERTY(QString speedLine READ speedLine NOTIFY changed)
    Q_PROPERTY(QString progressAnnouncement READ progressAnnouncement NOTIFY changed)
    Q_PROPERTY(QString retryLine READ retryLine NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(QString webOnlyText READ webOnlyText CONSTANT)
    Q_PROPERTY(ostrel::VariantListModel* meta READ meta CONSTANT)
public:
    using Cta = cta::Kind;

    explicit AppDetailModel(QObject* parent = nullptr);

    QString appId() const { return appId_; }
    void setAppId(const QString& id);
    bool found() const { return app_.has_value(); }
    QString name() const { return app_ ? app_->name : QString(); }
    QString tagline() const { return app_ ? app_->tagline : QString(); }
    QString longDescription() const { return app_ ? app_->longDescription : QString(); }
    QString letter() const;
    QColor accent() const;
    bool accentValid() const;
    QString iconSource() const;
    bool hasWeb() const { return app_ && app_->hasWeb(); }
    Cta cta() const { return view_.kind; }
    QString updateNotice() const { return view_.updateNotice; }
    QString primaryText() const { return view_.primaryText; }
    QString primaryIcon() const { return view_.primaryIcon; }
    QString secondaryText() const { return view_.secondaryText; }
    QString secondaryIcon() const { return view_.secondaryIcon; }
    QString installedLine() const { return view_.installedLine; }
    QString rollbackText() const { return view_.rollbackText; }
    QString statusIcon() const { return view_.statusIcon; }
    QString statusText() const { return view_.statusText; }
    bool statusIsError() const { return view_.statusIsError; }
    double progress() const { return view_.progress; }
    QString bytesLine() const { return view_.bytesLine; }
    QString speedLine() const { return view_.speedLine; }
    QString progressAnnouncement() const { return view_.progressAnnouncement; }
    QString retryLine() const { return view_.retryLine; }
    QString detail() const { return view_.detail; }
    static QString webOnlyText();
    VariantListModel* meta() { return &meta_; }

    // The filled button; the outlined one beside it (or below the handed-off status).
    Q_INVOKABLE void primary();
    Q_INVOKABLE void secondary();
    Q_INVOKABLE void cancel();
    // "Повернути v…": the kept previous version takes the installed one's place.
    Q_INVOKABLE void rollback();
    // Puts the failure's details on the clipboard.
    Q_INVOKABLE void copyDetail();
    // "Відкрити у браузері" / "Відкрити у вебі".
    Q_INVOKABLE void openWeb();

    // For tests: the clock of the speed figure, in milliseconds.
    void setClock(std::function<int64_t()> nowMs) { nowMs_ = std::move(nowMs); }

    // The rules, for tests.
    static CtaView ctaFor(const InstallState& state, const PlatformRelease& release, bool hasWeb);
    static QString osLabel(const QString& familyName);
    // What a screen reader is told of a download's progress: the last quarter
    // reached ("Завантажено 50 відсотків"), nothing before the first.
    static QString progressAnnouncementFor(double progress);
    static QList<std::pair<QString, QString>> metaItems(const AppEntry& app, OsFamily os,
                                                        const std::optional<PlatformRelease>& release);

signals:
    void appIdChanged();
    void changed();

protected:
    void start() override;

private:
    void show(const Catalog& catalog);
    void watchController();
    void showState(const InstallState& state);
    void tick();
    InstallController* controller();

    QString appId_;
    std::optional<AppEntry> app_;
    std::optional<PlatformRelease> release_;
    CtaView view_;
    VariantListModel meta_;
    ProviderSubscription catalogSubscription_;
    ProviderSubscription stateSubscription_;
    RecentSpeed speed_;
    std::function<int64_t()> nowMs_;
    // While a download runs: the speed figure follows the clock, not only the reports.
    QTimer ticker_;
};

}  // namespace ostrel
