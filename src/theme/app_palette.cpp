#include "app_palette.h"

namespace ostrel {

namespace {
QColor argb(quint32 v) { return QColor::fromRgba(v); }

QColor blend(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}
}  // namespace

const AppPalette& AppPalette::light() {
    static const AppPalette p{argb(0xFFF7F7F5), argb(0xFFFFFFFF), argb(0xFFF1F1EE), argb(0xFFEAEAE6),
                              argb(0xFFE0E0DB), argb(0x0F0A0A08), argb(0x1A0A0A08), argb(0x2A0A0A08),
                              argb(0xFF0A0A08), argb(0xFF3D3D3A), argb(0xFF6E6E6A), argb(0xFFA8A8A4)};
    return p;
}

const AppPalette& AppPalette::dark() {
    static const AppPalette p{argb(0xFF0E0E0C), argb(0xFF161614), argb(0xFF1C1C1A), argb(0xFF232321),
                              argb(0xFF2B2B28), argb(0xFF24241F), argb(0xFF2E2E28), argb(0x33FFFFFF),
                              argb(0xFFF5F5F3), argb(0xFFC8C8C4), argb(0xFF8C8C87), argb(0xFF5A5A56)};
    return p;
}

AppPalette AppPalette::mix(const AppPalette& a, const AppPalette& b, double t) {
    return {blend(a.canvas, b.canvas, t),           blend(a.surface, b.surface, t),
            blend(a.surfaceMuted, b.surfaceMuted, t), blend(a.surfaceSunken, b.surfaceSunken, t),
            blend(a.surfaceDeep, b.surfaceDeep, t),   blend(a.hairline, b.hairline, t),
            blend(a.border, b.border, t),             blend(a.borderStrong, b.borderStrong, t),
            blend(a.ink, b.ink, t),                   blend(a.inkSecondary, b.inkSecondary, t),
            blend(a.inkMuted, b.inkMuted, t),         blend(a.inkFaint, b.inkFaint, t)};
}

}  // namespace ostrel
