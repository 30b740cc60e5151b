#include "theme_mode.h"

#include "core/storage/preference_store.h"

namespace ostrel {

const StateNotifierProvider<ThemeModeController> themeModeProvider(
    "themeModeProvider", [](Ref&) -> std::shared_ptr<ThemeModeController> {
        throw UnimplementedError("Override themeModeProvider from main()");
    });

ThemeModeController::ThemeModeController(std::shared_ptr<PreferenceStore> preferences)
    : StateNotifier(read(*preferences)), preferences_(std::move(preferences)) {}

ThemeMode ThemeModeController::read(const PreferenceStore& preferences) {
    std::optional<QString> stored;
    try {
        stored = preferences.getString(QString::fromLatin1(kKey));
    } catch (const std::exception&) {
        return ThemeMode::system;  // not text: as if nothing were stored
    }
    if (stored == QLatin1String("light")) return ThemeMode::light;
    if (stored == QLatin1String("dark")) return ThemeMode::dark;
    return ThemeMode::system;
}

QString ThemeModeController::storedName(ThemeMode mode) {
    switch (mode) {
        case ThemeMode::light: return QStringLiteral("light");
        case ThemeMode::dark: return QStringLiteral("dark");
        case ThemeMode::system: break;
    }
    return QStringLiteral("system");
}

QCoro::Task<> ThemeModeController::set(ThemeMode mode) {
    if (mode == state()) co_return;
    setState(mode);
    co_await preferences_->setString(QString::fromLatin1(kKey), storedName(mode));
}

}  // namespace ostrel
