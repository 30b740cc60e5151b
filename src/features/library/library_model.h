#pragma once

#include <functional>
#include <optional>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include "core/catalog/catalog.h"
#include "core/common/background.h"
#include "core/common/date_time.h"
#include "core/updates/pending_updates.h"
#include "ui/provider_scope.h"
#include "ui/view_state.h"
#include "ui/variant_list_model.h"

namespace ostrel {

// One catalog app as the Library sees it.
struct LibraryEntry {
    AppEntry app;
    std::optional<PlatformRelease> release;
    bool installed = false;
    // The version a rollback would bring back, while one is kept.
    std::optional<QString> previousVersion;
    // The version this hub recorded as installed, if any.
    std::optional<QString> recordedVersion;
};

// The Library: the catalog apps present on this disk, their pending updates
// and "update all".
class LibraryModel : public ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ostrel::view::State state READ state NOTIFY changed)
    // The error stays on screen while a new attempt runs; this says one does.
    Q_PROPERTY(bool retrying READ retrying NOTIFY changed)
    Q_PROPERTY(QString heading READ heading NOTIFY changed)
    // Empty when the catalog came from the network.
    Q_PROPERTY(QString originLine READ originLine NOTIFY changed)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(bool hasUpdates READ hasUpdates NOTIFY changed)
    Q_PROPERTY(QString updatesTitle READ updatesTitle NOTIFY changed)
    Q_PROPERTY(QStringList updateLines READ updateLines NOTIFY changed)
    Q_PROPERTY(QString changelogHeading READ changelogHeading NOTIFY changed)
    Q_PROPERTY(QStringList changelog READ changelog NOTIFY changed)
    Q_PROPERTY(ostrel::VariantListModel* rows READ rows CONSTANT)
    // "Перевірити оновлення": the catalog loads now; this is true meanwhile.
    Q_PROPERTY(bool checkingUpdates READ checkingUpdates NOTIFY changed)
    // After such a check: when it was and what it found.
    Q_PROPERTY(QString freshnessLine READ freshnessLine NOTIFY changed)
    // What installed itself in the background, until read.
    Q_PROPERTY(QString backgroundNotice READ backgroundNotice NOTIFY changed)
    Q_PROPERTY(QString updateResult READ updateResult NOTIFY changed)
public:
    using State = view::State;

    explicit LibraryModel(QObject* parent = nullptr);

    State state() const { return state_; }
    bool retrying() const { return retrying_; }
    QString heading() const { return heading_; }
    static QString title() { return QStringLiteral("Те, що в тебе на диску."); }
    bool empty() const { return rows_.count() == 0; }
    bool hasUpdates() const { return !updates_.isEmpty(); }
    QString updatesTitle() const;
    QStringList updateLines() const;
    QString changelogHeading() const;
    QStringList changelog() const;
    VariantListModel* rows() { return &rows_; }

    // "Оновити все": every pending update's controller starts, none awaited.
    Q_INVOKABLE void updateAll();
    // What the last "Оновити все" came to, once each of its runs has ended
    // (for screen readers: nothing on the screen shows it); empty meanwhile.
    QString updateResult() const { return updateResult_; }
    // "Оновлено: A, B." and "Не вдалося оновити C: why" for the failed ones.
    static QString updateResultFor(const QStringList& updated, const QList<std::pair<QString, QString>>& failed);
    Q_INVOKABLE void launch(const QString& appId);
    // "Повернути v…" of a row: through the app's install controller, as on its page.
    Q_INVOKABLE void rollback(const QString& appId);
    Q_INVOKABLE void goToDiscover();
    QString originLine() const { return originLine_; }
    Q_INVOKABLE void retry();
    bool checkingUpdates() const { return checkingUpdates_; }
    QString freshnessLine() const;
    QString backgroundNotice() const { return backgroundNotice_; }
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void dismissBackgroundNotice();

    // "Перевірено о 14:05 · оновлень немає"; a check that did not reach the network says so.
    static QString freshnessLineFor(const DateTime& checkedAt, bool reachedNetwork, int64_t updates);
    // For tests: the clock of the freshness line.
    void setClock(std::function<DateTime()> now) { now_ = std::move(now); }

    // "оновлення доступне" / "оновлення доступні" / "оновлень доступно".
    static QString updatesPhrase(int64_t n);
    static QString headingFor(int64_t installed, int64_t total);
    // "v… · tagline": the catalog's version, or the installed one while a
    // rollback is offered (then the two may differ).
    static QString subtitleFor(const LibraryEntry& entry);

signals:
    void changed();

protected:
    void start() override;

private:
    QCoro::Task<> checkAll(Catalog catalog, uint64_t generation);
    void updateEnded(uint64_t round, const QString& name, const std::optional<QString>& failure);
    // Starts the app as its page does; a start that fails is told on its row.
    QCoro::Task<> startAndTell(AppEntry app, PlatformRelease release);
    void show();

    State state_ = State::Loading;
    bool retrying_ = false;
    QString heading_;
    std::optional<Catalog> catalog_;
    QList<LibraryEntry> entries_;
    qsizetype catalogSize_ = 0;
    QList<PendingUpdate> updates_;
    uint64_t generation_ = 0;
    VariantListModel rows_;
    ProviderSubscription catalogSubscription_;
    ProviderSubscription updatesSubscription_;
    QString originLine_;
    bool checkingUpdates_ = false;
    std::optional<DateTime> checkedAt_;
    bool checkReachedNetwork_ = false;
    std::function<DateTime()> now_ = [] { return DateTime::nowLocal(); };
    QString backgroundNotice_;
    ProviderSubscription backgroundSubscription_, lastCheckSubscription_;
    // The runs of the last "Оновити все" and how those that ended went.
    uint64_t updateRound_ = 0;
    int updatesRunning_ = 0;
    QStringList updating_;                          // in the panel's order
    QHash<QString, std::optional<QString>> ended_;  // by name: why it failed, if it did
    QString updateResult_;
    // Why the last start from a row failed, by app id; cleared by the next one.
    QHash<QString, QString> launchProblems_;
    // Last: its work ends while the rest of the model still stands.
    TaskScope tasks_;
};

}  // namespace ostrel
