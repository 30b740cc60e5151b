#pragma once

#include <memory>

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/providers/provider_container.h"

namespace ostrel {

class PreferenceStore;

// Whether updates install themselves in the background, remembered under
// "ostrel.auto_updates" ("on" turns it on; off by default).
class AutoUpdatesController : public StateNotifier<bool> {
public:
    static constexpr auto kKey = "ostrel.auto_updates";

    explicit AutoUpdatesController(std::shared_ptr<PreferenceStore> preferences);
    // Applies at once, then stores it.
    QCoro::Task<> set(bool on);

private:
    std::shared_ptr<PreferenceStore> preferences_;
};

// Without an override: off, remembered for this run only.
extern const StateNotifierProvider<AutoUpdatesController> autoUpdatesProvider;

// One update that installed itself.
struct BackgroundUpdate {
    QString appId, name, from, to;
    bool operator==(const BackgroundUpdate&) const = default;
};

// What the background brought since the person last read the notice.
class BackgroundUpdates : public StateNotifier<QList<BackgroundUpdate>> {
public:
    BackgroundUpdates() : StateNotifier<QList<BackgroundUpdate>>({}) {}
    void add(const BackgroundUpdate& update);
    void clear() { setState({}); }
    // "Оновлено у фоні: Tamrin v2.4.1 → v2.5.0." and what that means for a running app.
    static QString notice(const QList<BackgroundUpdate>& updates);
};

extern const StateNotifierProvider<BackgroundUpdates> backgroundUpdatesProvider;

}  // namespace ostrel
