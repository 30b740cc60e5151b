#pragma once

#include <memory>

#include <QList>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/providers/provider_container.h"

namespace ostrel {

class PreferenceStore;
struct PendingUpdate;

// Whether to tell the desktop about new updates, remembered under
// "ostrel.update_notifications" ("off" turns it off; on by default).
class UpdateNoticesController : public StateNotifier<bool> {
public:
    static constexpr auto kKey = "ostrel.update_notifications";

    explicit UpdateNoticesController(std::shared_ptr<PreferenceStore> preferences);
    // Applies at once, then stores it.
    QCoro::Task<> set(bool on);

private:
    std::shared_ptr<PreferenceStore> preferences_;
};

// Without an override: on, remembered for this run only.
extern const StateNotifierProvider<UpdateNoticesController> updateNoticesProvider;

// Which pending updates have been told about, as "id version" entries under
// "ostrel.notified_updates", so the same versions are never told twice.
class UpdateNoticeLedger {
public:
    static constexpr auto kKey = "ostrel.notified_updates";

    explicit UpdateNoticeLedger(std::shared_ptr<PreferenceStore> preferences);
    // The updates not told about yet.
    QList<PendingUpdate> unseen(const QList<PendingUpdate>& updates) const;
    QCoro::Task<> markSeen(const QList<PendingUpdate>& updates);
    // "Доступні оновлення: Tamrin 2.4.2"; several: their count and the first names.
    static QString summary(const QList<PendingUpdate>& updates);

private:
    std::shared_ptr<PreferenceStore> preferences_;
    QSet<QString> seen_;
};

}  // namespace ostrel
