#include "update_notices.h"

#include "core/storage/preference_store.h"
#include "core/updates/pending_updates.h"

namespace ostrel {

const StateNotifierProvider<UpdateNoticesController> updateNoticesProvider(
    "updateNoticesProvider", [](Ref&) {
        return std::make_shared<UpdateNoticesController>(std::make_shared<InMemoryPreferenceStore>());
    });

UpdateNoticesController::UpdateNoticesController(std::shared_ptr<PreferenceStore> preferences)
    : StateNotifier<bool>(preferences->getString(QLatin1String(kKey)) != QLatin1String("off")),
      preferences_(std::move(preferences)) {}

QCoro::Task<> UpdateNoticesController::set(bool on) {
    if (on == state()) co_return;
    setState(on);
    co_await preferences_->setString(QLatin1String(kKey), on ? QStringLiteral("on") : QStringLiteral("off"));
}

namespace {
QString entryOf(const PendingUpdate& u) { return u.app.id + QLatin1Char(' ') + u.release.version; }
}  // namespace

UpdateNoticeLedger::UpdateNoticeLedger(std::shared_ptr<PreferenceStore> preferences)
    : preferences_(std::move(preferences)) {
    const QString stored = preferences_->getString(QLatin1String(kKey)).value_or(QString());
    for (const QString& entry : stored.split(QLatin1Char(','), Qt::SkipEmptyParts)) seen_.insert(entry);
}

QList<PendingUpdate> UpdateNoticeLedger::unseen(const QList<PendingUpdate>& updates) const {
    QList<PendingUpdate> fresh;
    for (const PendingUpdate& u : updates) {
        if (!seen_.contains(entryOf(u))) fresh.append(u);
    }
    return fresh;
}

QCoro::Task<> UpdateNoticeLedger::markSeen(const QList<PendingUpdate>& updates) {
    bool changed = false;
    for (const PendingUpdate& u : updates) {
        if (seen_.contains(entryOf(u))) continue;
        seen_.insert(entryOf(u));
        changed = true;
    }
    if (!changed) co_return;
    // Only versions still pending matter; the list stays as short as the catalog.
    QStringList kept;
    for (const PendingUpdate& u : updates) kept.append(entryOf(u));
    for (const QString& e : seen_) {
        if (!kept.contains(e) && kept.size() < 200) kept.append(e);
    }
    co_await preferences_->setString(QLatin1String(kKey), kept.join(QLatin1Char(',')));
}

QString UpdateNoticeLedger::summary(const QList<PendingUpdate>& updates) {
    if (updates.size() == 1) {
        return QStringLiteral("Доступні оновлення: %1 %2").arg(updates[0].app.name, updates[0].release.version);
    }
    QStringList names;
    for (qsizetype i = 0; i < updates.size() && i < 2; ++i) names.append(updates[i].app.name);
    QString text = QStringLiteral("Доступні оновлення (%1): %2").arg(updates.size()).arg(names.join(QStringLiteral(", ")));
    if (updates.size() > 2) text += QStringLiteral(" та ще %1").arg(updates.size() - 2);
    return text;
}

}  // namespace ostrel
