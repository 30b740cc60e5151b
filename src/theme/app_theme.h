#pragma once

#include <memory>

#include <QColor>
#include <QDBusMessage>
#include <QFont>
#include <QObject>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

#include "core/providers/provider_container.h"
#include "theme/app_palette.h"
#include "core/theme/theme_mode.h"

class QQmlEngine;
class QJSEngine;

namespace ostrel {

// Whether the operating system shows a dark appearance, and when that changes.
class SystemAppearance : public QObject {
    Q_OBJECT
public:
    static SystemAppearance& instance();
    bool isDark() const;
    // True while the answer to the start-up question is being told: the
    // system's first word, not a change.
    bool answeringFirstRead() const { return answeringFirstRead_; }
    // Tests and screenshots pin it; nothing else should.
    void setOverride(std::optional<bool> dark);

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SystemAppearance();
    // Linux desktops publish the preference through the settings portal.
    void watchPortal();
    void setPortalPreference(uint scheme);

private slots:
    void portalChanged(const QDBusMessage& message);

private:

    std::optional<bool> override_;
    std::optional<bool> portal_;
    bool answeringFirstRead_ = false;  // the portal's answer: dark or light; none when it has no preference
};

// The look of the whole app for QML: the palette of the effective brightness
// (cross-faded over 200 ms when it changes), the fixed colours, the type
// scale and the named styles.
class AppTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(QString mode READ mode NOTIFY modeChanged)
    Q_PROPERTY(QColor canvas READ canvas NOTIFY paletteChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY paletteChanged)
    Q_PROPERTY(QColor surfaceMuted READ surfaceMuted NOTIFY paletteChanged)
    Q_PROPERTY(QColor surfaceSunken READ surfaceSunken NOTIFY paletteChanged)
    Q_PROPERTY(QColor surfaceDeep READ surfaceDeep NOTIFY paletteChanged)
    Q_PROPERTY(QColor hairline READ hairline NOTIFY paletteChanged)
    Q_PROPERTY(QColor border READ border NOTIFY paletteChanged)
    Q_PROPERTY(QColor borderStrong READ borderStrong NOTIFY paletteChanged)
    // The keyboard focus ring: over 3:1 against every fill it is drawn on.
    Q_PROPERTY(QColor focusRing READ focusRing NOTIFY paletteChanged)
    Q_PROPERTY(QColor ink READ ink NOTIFY paletteChanged)
    Q_PROPERTY(QColor inkSecondary READ inkSecondary NOTIFY paletteChanged)
    Q_PROPERTY(QColor inkMuted READ inkMuted NOTIFY paletteChanged)
    Q_PROPERTY(QColor inkFaint READ inkFaint NOTIFY paletteChanged)
    Q_PROPERTY(QColor primary READ ink NOTIFY paletteChanged)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY paletteChanged)
    Q_PROPERTY(QColor errorFill READ errorFill CONSTANT)
    Q_PROPERTY(QColor errorText READ errorText CONSTANT)
    Q_PROPERTY(QColor tooltipFill READ tooltipFill CONSTANT)
    Q_PROPERTY(QColor tooltipText READ tooltipText CONSTANT)
    Q_PROPERTY(QString sans READ sans CONSTANT)
    Q_PROPERTY(QString serif READ serif CONSTANT)
    Q_PROPERTY(QString icons READ icons CONSTANT)
    Q_PROPERTY(QString figures READ figures CONSTANT)
    Q_PROPERTY(QString iconsOutlined READ iconsOutlined CONSTANT)

public:
    explicit AppTheme(std::shared_ptr<ProviderContainer> container, QObject* parent = nullptr);
    static AppTheme* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    // Loads the bundled font families once per process.
    static void loadFonts();

    bool dark() const { return dark_; }
    QString mode() const { return ThemeModeController::storedName(mode_); }
    const AppPalette& palette() const { return shown_; }

    QColor canvas() const { return shown_.canvas; }
    QColor surface() const { return shown_.surface; }
    QColor surfaceMuted() const { return shown_.surfaceMuted; }
    QColor surfaceSunken() const { return shown_.surfaceSunken; }
    QColor surfaceDeep() const { return shown_.surfaceDeep; }
    QColor hairline() const { return shown_.hairline; }
    QColor border() const { return shown_.border; }
    QColor borderStrong() const { return shown_.borderStrong; }
    QColor focusRing() const { return shown_.inkSecondary; }
    QColor ink() const { return shown_.ink; }
    QColor inkSecondary() const { return shown_.inkSecondary; }
    QColor inkMuted() const { return shown_.inkMuted; }
    QColor inkFaint() const { return shown_.inkFaint; }
    QColor onPrimary() const { return dark_ ? QColor::fromRgba(0xFF0E0E0C) : QColor(Qt::white); }
    static QColor errorFill() { return QColor::fromRgba(0xFFF3D9D6); }
    static QColor errorText() { return QColor::fromRgba(0xFFB9534A); }
    static QColor tooltipFill() { return QColor::fromRgba(0xFF1C1C1A); }
    static QColor tooltipText() { return QColor::fromRgba(0xFFF5F5F3); }
    static QString sans() { return QStringLiteral("Inter"); }
    static QString serif() { return QStringLiteral("Lora"); }
    static QString icons() { return QStringLiteral("Material Icons"); }
    // The sans family's medium weight with tabular figures, for figures that
    // change in place (progress): every digit one width.
    static QString figures() { return QStringLiteral("Ostrel Figures"); }
    // The outlined pictures of the tab icons (only those are bundled).
    static QString iconsOutlined() { return QStringLiteral("Material Icons Outlined"); }

    // A role of the type scale ("bodyMedium", …) or a named style
    // ("serifDisplay", "serifTitle", "eyebrow", "caption").
    Q_INVOKABLE QFont font(const QString& role) const;
    Q_INVOKABLE qreal lineHeight(const QString& role) const;
    // The font's own line height (ascent + descent), which a text lays its lines out by.
    Q_INVOKABLE qreal naturalLineHeight(const QFont& font) const;
    // Chooses light, dark or system ("light", "dark", "system").
    Q_INVOKABLE void setMode(const QString& mode);

signals:
    void darkChanged();
    void modeChanged();
    void paletteChanged();

private:
    void update();

    std::shared_ptr<ProviderContainer> container_;
    ProviderSubscription modeSubscription_;
    ThemeMode mode_ = ThemeMode::system;
    bool dark_ = false;
    AppPalette shown_;
    AppPalette from_;
    QVariantAnimation fade_;
    bool constructed_ = false;
};

}  // namespace ostrel
