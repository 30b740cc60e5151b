#pragma once

#include <QColor>

namespace ostrel {

// The twelve colours of one brightness.
struct AppPalette {
    QColor canvas, surface, surfaceMuted, surfaceSunken, surfaceDeep, hairline, border, borderStrong, ink,
        inkSecondary, inkMuted, inkFaint;

    static const AppPalette& light();
    static const AppPalette& dark();
    // The palette of a theme brightness.
    static const AppPalette& of(bool dark) { return dark ? AppPalette::dark() : AppPalette::light(); }

    // Each colour a fraction t of the way from a to b.
    static AppPalette mix(const AppPalette& a, const AppPalette& b, double t);
    bool operator==(const AppPalette&) const = default;
};

}  // namespace ostrel
