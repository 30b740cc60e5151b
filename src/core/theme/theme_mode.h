#pragma once

#include <memory>

#include <QString>
#include <qcoro/qcorotask.h>

#include "core/providers/provider_container.h"

namespace ostrel {

class PreferenceStore;

enum class ThemeMode { system, light, dark };

// The user's light/dark/system choice, remembered under "ostrel.theme_mode".
class ThemeModeController : public StateNotifier<ThemeMode> {
public:
    static constexpr auto kKey = "ostrel.theme_mode";

    explicit ThemeModeController(std::shared_ptr<PreferenceStore> preferences);

    // Applies the mode at once, then stores it; choosing the current mode writes nothing.
    QCoro::Task<> set(ThemeMode mode);

    static ThemeMode read(const PreferenceStore& preferences);
    static QString storedName(ThemeMode mode);

private:
    std::shared_ptr<PreferenceStore> preferences_;
};

extern const StateNotifierProvider<ThemeModeController> themeModeProvider;

}  // namespace ostrel
