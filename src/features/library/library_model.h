#pragma once

#include <optional>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include "core/catalog/catalog.h"
#include "core/common/background.h"
#include "core/updates/pending_updates.h"
#include "ui/provider_scope.h"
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
    Q_PROPERTY(State state READ state NOTIFY changed)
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
public:
    enum class State { Loading, Error, Ready };
    Q_ENUM(State)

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
    Q_INVOKABLE void launch(const QString& appId);
    // "Повернути v…" of a row: through the app's install controller, as on its page.
    Q_INVOKABLE void rollback(const QString& appId);
    Q_INVOKABLE void goToDiscover();
    QString originLine() const { return originLine_; }
    Q_INVOKABLE void retry();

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
    // Why the last start from a row failed, by app id; cleared by the next one.
    QHash<QString, QString> launchProblems_;
    // Last: its work ends while the rest of the model still stands.
    TaskScope tasks_;
};

}  // namespace ostrel
