#include "app_theme.h"

#include <mutex>

#include <QResource>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QFontDatabase>
#include <QTextLayout>
#include <QGuiApplication>
#include <QHash>
#include <QPalette>
#include <QQmlEngine>

#include "ui/provider_scope.h"

namespace ostrel {

// --- system appearance -------------------------------------------------------

SystemAppearance& SystemAppearance::instance() {
    static SystemAppearance* appearance = new SystemAppearance();
    return *appearance;
}

SystemAppearance::SystemAppearance() {
    if (qApp) qApp->installEventFilter(this);
    watchPortal();
}

bool SystemAppearance::isDark() const {
    if (override_) return *override_;
    if (portal_) return *portal_;
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

namespace {
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

// The portal wraps values in one or two layers of variants.
QVariant unwrap(QVariant v) {
    while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
    return v;
}
}  // namespace

void SystemAppearance::watchPortal() {
#ifdef Q_OS_LINUX
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    bus.connect(kPortalService, kPortalPath, kPortalInterface, QStringLiteral("SettingChanged"), this,
                SLOT(portalChanged(QDBusMessage)));
    QDBusMessage read = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalInterface, QStringLiteral("Read"));
    read << kAppearance << kColorScheme;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 500), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
        answeringFirstRead_ = true;
        setPortalPreference(unwrap(reply.arguments().first()).toUInt());
        answeringFirstRead_ = false;
    });
#endif
}

void SystemAppearance::portalChanged(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    if (args.size() == 3 && args[0].toString() == kAppearance && args[1].toString() == kColorScheme)
        setPortalPreference(unwrap(args[2]).toUInt());
}

void SystemAppearance::setPortalPreference(uint scheme) {
    // 1: prefer dark, 2: prefer light, 0: no preference (the palette decides).
    const std::optional<bool> next = scheme == 1 ? std::optional(true) : scheme == 2 ? std::optional(false) : std::nullopt;
    if (next == portal_) return;
    portal_ = next;
    emit changed();
}

void SystemAppearance::setOverride(std::optional<bool> dark) {
    override_ = dark;
    emit changed();
}

bool SystemAppearance::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) emit changed();
    return false;
}

// --- theme -------------------------------------------------------------------

namespace {

struct TextStyle {
    bool serif;
    int size;
    QFont::Weight weight;
    qreal spacing;
    qreal lineHeight;
};

const QHash<QString, TextStyle>& styles() {
    static const QHash<QString, TextStyle> table{
        {"displayLarge", {false, 56, QFont::DemiBold, -1.4, 1.1}},
        {"displayMedium", {false, 44, QFont::DemiBold, -0.9, 1.14}},
        {"displaySmall", {false, 34, QFont::DemiBold, -0.5, 1.2}},
        {"headlineLarge", {false, 32, QFont::DemiBold, -0.4, 1.22}},
        {"headlineMedium", {false, 28, QFont::DemiBold, -0.3, 1.26}},
        {"headlineSmall", {false, 22, QFont::DemiBold, -0.2, 1.32}},
        {"titleLarge", {false, 19, QFont::DemiBold, -0.1, 1.36}},
        {"titleMedium", {false, 15, QFont::DemiBold, 0, 1.45}},
        {"titleSmall", {false, 13, QFont::DemiBold, 0.05, 1.4}},
        {"bodyLarge", {false, 16, QFont::Normal, 0, 1.65}},
        {"bodyMedium", {false, 14, QFont::Normal, 0.05, 1.6}},
        {"bodySmall", {false, 12, QFont::Normal, 0.1, 1.55}},
        {"labelLarge", {false, 14, QFont::Medium, 0.05, 1.4}},
        {"labelMedium", {false, 12, QFont::Medium, 0.2, 1.35}},
        {"labelSmall", {false, 11, QFont::Medium, 0.3, 1.35}},
        {"serifDisplay", {true, 34, QFont::Medium, -0.6, 1.14}},
        {"serifTitle", {true, 24, QFont::Medium, -0.2, 1.24}},
        {"eyebrow", {false, 11, QFont::DemiBold, 1.8, 1.4}},
        {"caption", {false, 11, QFont::Medium, 0.35, 1.4}},
    };
    return table;
}

ThemeMode modeFromName(const QString& name) {
    if (name == QLatin1String("light")) return ThemeMode::light;
    if (name == QLatin1String("dark")) return ThemeMode::dark;
    return ThemeMode::system;
}

}  // namespace

void AppTheme::loadFonts() {
    // Once, from any thread: another caller waits until the fonts are in.
    static std::once_flag once;
    std::call_once(once, [] {
        // Only the weights the type scale uses: the serif appears at 500 alone.
        for (const char* file : {"Inter-Regular.otf", "Inter-Medium.otf", "Inter-SemiBold.otf", "Lora_500Medium.ttf",
                                 "MaterialIcons-Regular.ttf", "MaterialIconsOutlined-Tabs.otf",
                                 "OstrelFigures-Medium.otf"}) {
            const QString path = QStringLiteral(":/fonts/") + QLatin1String(file);
            // Uncompressed in the binary: handed over where they lie, not copied.
            const QResource resource(path);
            if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression)
                QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
                    reinterpret_cast<const char*>(resource.data()), static_cast<qsizetype>(resource.size())));
            else
                QFontDatabase::addApplicationFont(path);
        }
    });
}

AppTheme::AppTheme(std::shared_ptr<ProviderContainer> container, QObject* parent)
    : QObject(parent), container_(std::move(container)) {
    loadFonts();
    fade_.setDuration(200);
    fade_.setStartValue(0.0);
    fade_.setEndValue(1.0);
    connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& t) {
        shown_ = AppPalette::mix(from_, AppPalette::of(dark_), t.toDouble());
        emit paletteChanged();
    });
    connect(&SystemAppearance::instance(), &SystemAppearance::changed, this, &AppTheme::update);
    if (container_) {
        try {
            modeSubscription_ = container_->listen(
                themeModeProvider,
                [this](const ThemeMode& mode) {
                    mode_ = mode;
                    emit modeChanged();
                    update();
                },
                true);
        } catch (const UnimplementedError&) {
            container_.reset();  // a scope without a theme mode (a screen on its own) follows the system
        }
    }
    dark_ = mode_ == ThemeMode::dark || (mode_ == ThemeMode::system && SystemAppearance::instance().isDark());
    shown_ = AppPalette::of(dark_);
    constructed_ = true;
}

AppTheme* AppTheme::create(QQmlEngine* qmlEngine, QJSEngine*) { return new AppTheme(ProviderScope::of(qmlEngine)); }

void AppTheme::update() {
    const bool dark = mode_ == ThemeMode::dark || (mode_ == ThemeMode::system && SystemAppearance::instance().isDark());
    if (dark == dark_) return;
    dark_ = dark;
    emit darkChanged();
    fade_.stop();
    // The first palette (the stored mode, the system's first answer) shows at
    // once; only later changes cross-fade.
    if (!constructed_ || SystemAppearance::instance().answeringFirstRead()) {
        shown_ = AppPalette::of(dark_);
        emit paletteChanged();
        return;
    }
    from_ = shown_;
    fade_.start();
}

QFont AppTheme::font(const QString& role) const {
    const TextStyle s = styles().value(role, styles().value(QStringLiteral("bodyMedium")));
    QFont f(s.serif ? serif() : sans());
    f.setPixelSize(s.size);
    f.setWeight(s.weight);
    f.setLetterSpacing(QFont::AbsoluteSpacing, s.spacing);
    return f;
}

qreal AppTheme::naturalLineHeight(const QFont& font) const {
    static QHash<QString, qreal> cache;  // a handful of family/size pairs, asked by every text
    const QString key = font.family() + QLatin1Char('/') + QString::number(font.pixelSize()) + QLatin1Char('/') +
                        QString::number(font.weight());
    auto it = cache.constFind(key);
    if (it == cache.constEnd()) {
        // Measured the way a text lays out a line, so the two agree to the pixel.
        QTextLayout layout(QStringLiteral("Hg"), font);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLeadingIncluded(true);
        layout.endLayout();
        it = cache.insert(key, line.height());
    }
    return *it;
}

qreal AppTheme::lineHeight(const QString& role) const {
    return styles().value(role, styles().value(QStringLiteral("bodyMedium"))).lineHeight;
}

void AppTheme::setMode(const QString& mode) {
    if (!container_) return;
    auto done = container_->notifier(themeModeProvider).set(modeFromName(mode));
}

}  // namespace ostrel
