#include "auto_updates.h"

#include "core/storage/preference_store.h"

namespace ostrel {

const StateNotifierProvider<AutoUpdatesController> autoUpdatesProvider("autoUpdatesProvider", [](Ref&) {
    return std::make_shared<AutoUpdatesController>(std::make_shared<InMemoryPreferenceStore>());
});

const StateNotifierProvider<BackgroundUpdates> backgroundUpdatesProvider(
    "backgroundUpdatesProvider", [](Ref&) { return std::make_shared<BackgroundUpdates>(); });

AutoUpdatesController::AutoUpdatesController(std::shared_ptr<PreferenceStore> preferences)
    : StateNotifier<bool>(preferences->getString(QLatin1String(kKey)) == QLatin1String("on")),
      preferences_(std::move(preferences)) {}

QCoro::Task<> AutoUpdatesController::set(bool on) {
    if (on == state()) co_return;
    setState(on);
    co_await preferences_->setString(QLatin1String(kKey), on ? QStringLiteral("on") : QStringLiteral("off"));
}

void BackgroundUpdates::add(const BackgroundUpdate& update) {
    QList<BackgroundUpdate> next = state();
    next.removeIf([&](const BackgroundUpdate& u) { return u.appId == update.appId; });
    next.append(update);
    setState(next);
}

QString BackgroundUpdates::notice(const QList<BackgroundUpdate>& updates) {
    if (updates.isEmpty()) return {};
    QStringList parts;
    for (const BackgroundUpdate& u : updates)
        parts.append(QStringLiteral("%1 v%2 → v%3").arg(u.name, u.from, u.to));
    return QStringLiteral("Оновлено у фоні: %1. Відкритий застосунок отримає нову версію під час наступного запуску.")
        .arg(parts.join(QStringLiteral(", ")));
}

}  // namespace ostrel
