/*
 * Checks how a stored theme mode turns into the colours, fonts and icons on screen. The controller
 * tests work directly on a preference store; the palette tests put such a controller into a
 * container through themeModeProvider, drive it through AppTheme, and run the event loop until the
 * new colours arrive. The system's brightness is process-wide state in
 * SystemAppearance::instance(), so a test that depends on it sets an override first and ends by
 * putting nullopt back. The remaining tests measure fonts and icon glyphs with Qt's own metrics,
 * or lay out QML in a QmlHarness.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <QDir>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include "core/storage/preference_store.h"
#include "theme/app_theme.h"
#include "core/theme/theme_mode.h"
#include "features/shell/shell_model.h"
#include "support/qml_harness.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

TEST(ThemeModeController, StoredValuesAreReadExactly) {
    // The match is exact, case included: "Dark" and "LIGHT" count as unknown and give the system
    // mode, as do an unset key, an empty string and "sepia".
    const std::pair<std::optional<QString>, ThemeMode> cases[] = {
        {std::nullopt, ThemeMode::system}, {"light", ThemeMode::light}, {"dark", ThemeMode::dark},
        {"system", ThemeMode::system},     {"Dark", ThemeMode::system}, {"LIGHT", ThemeMode::system},
        {"", ThemeMode::system},           {"sepia", ThemeMode::system},
    };
    for (const auto& [stored, mode] : cases) {
        // A fresh store for each case: the nullopt case needs the key to be really unset, not left
        // over from the case before.
        auto prefs = std::make_shared<InMemoryPreferenceStore>();
        // The write must be finished before the controller is built, because its state is read
        // straight after construction, with no turn of the event loop between.
        if (stored) test::await(prefs->setString("ostrel.theme_mode", *stored));
        EXPECT_EQ(ThemeModeController(prefs).state(), mode) << stored.value_or("<none>").toStdString();
    }
}

TEST(ThemeModeController, ChoosingTheCurrentModeWritesNothing) {
    // The stored mode comes in through the constructor, which does not add to writeCount(), so the
    // count of 0 below speaks for set() alone.
    auto prefs = std::make_shared<InMemoryPreferenceStore>(QHash<QString, QString>{{"ostrel.theme_mode", "dark"}});
    ThemeModeController controller(prefs);
    test::await(controller.set(ThemeMode::dark));
    EXPECT_EQ(prefs->writeCount(), 0);

    std::vector<ThemeMode> seen;
    controller.addListener([&](const ThemeMode& m) { seen.push_back(m); });
    // The task is held, not awaited, so the listener's record can be checked before the event loop
    // runs again.
    auto pending = controller.set(ThemeMode::light);
    EXPECT_EQ(seen, std::vector<ThemeMode>{ThemeMode::light});  // applied before the write
    test::await(std::move(pending));
    EXPECT_EQ(prefs->getString("ostrel.theme_mode"), QString("light"));
    // One write in total: choosing dark while dark was in force added none, and light added one.
    EXPECT_EQ(prefs->writeCount(), 1);
}

TEST(ThemeModeController, AFailedWriteKeepsTheNewModeForThisRun) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("prefs.ini");
    // Opening the store still succeeds with the folder in the way; the failure comes when set()
    // has to write.
    QDir().mkpath(ini);  // a folder stands where the file must go
    auto prefs = test::await(SettingsPreferenceStore::open(ini));
    ThemeModeController controller(prefs);
    // await() rethrows what the task threw, so the failed write reaches the caller of set()
    // instead of being swallowed.
    EXPECT_THROW(test::await(controller.set(ThemeMode::dark)), std::runtime_error);
    EXPECT_EQ(controller.state(), ThemeMode::dark);
}

TEST(ThemeModeController, ProviderNeedsItsOverride) {
    // The text is compared character for character, so a change of wording in the provider has to
    // be made here too.
    test::expectOverrideMessage(themeModeProvider, "Override themeModeProvider from main()");
}

TEST(AppTheme, PaletteFollowsTheModeAndTheSystem) {
    // Set before the theme is built: with nothing stored the mode is system, and without an
    // override the result would depend on the desktop running the test.
    SystemAppearance::instance().setOverride(false);
    auto prefs = std::make_shared<InMemoryPreferenceStore>();
    // The factory holds the same store as the test, so what the theme writes through the
    // controller can be read back from prefs below.
    auto container = std::make_shared<ProviderContainer>(std::vector<Override>{
        themeModeProvider.overrideWith([prefs](Ref&) { return std::make_shared<ThemeModeController>(prefs); })});
    AppTheme theme(container);
    EXPECT_FALSE(theme.dark());
    EXPECT_EQ(theme.palette(), AppPalette::light());

    theme.setMode("dark");
    // dark() answers at once, while the colours are waited for with the event loop running; hence
    // a plain check here and runUntil for the ink.
    EXPECT_TRUE(theme.dark());
    ASSERT_TRUE(test::runUntil([&] { return theme.ink() == AppPalette::dark().ink; }, 2s));
    // The wait looked at the ink alone; this checks that the other colours have arrived with it.
    EXPECT_EQ(theme.palette(), AppPalette::dark());
    EXPECT_EQ(prefs->getString("ostrel.theme_mode"), QString("dark"));

    theme.setMode("system");
    // In system mode the theme follows the override without another setMode() call, in both
    // directions.
    SystemAppearance::instance().setOverride(true);  // the system turns dark
    EXPECT_TRUE(theme.dark());
    SystemAppearance::instance().setOverride(false);
    EXPECT_FALSE(theme.dark());
    ASSERT_TRUE(test::runUntil([&] { return theme.palette() == AppPalette::light(); }, 2s));
    EXPECT_EQ(AppTheme::tooltipFill(), QColor::fromRgba(0xFF1C1C1A));  // the same in both brightnesses
    // The override outlives this test's theme, so it is taken off for the tests that run after it
    // in the same process.
    SystemAppearance::instance().setOverride(std::nullopt);
}

// The focus ring stands out (3:1 or more) from every fill it is drawn on, in
// both brightnesses: the page, cards, muted fills and the sidebar.
TEST(AppTheme, TheFocusRingStandsOutEverywhere) {
    // Relative luminance as WCAG defines it: each sRGB channel is made linear, then weighted. The
    // weights add up to 1, so black gives 0 and white gives 1.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    // Plain alpha blending into an opaque colour: a channel of 1.0 at alpha 0.5 over 0.0 gives
    // 0.5.
    const auto over = [](const QColor& top, double alpha, const QColor& below) {
        return QColor::fromRgbF(top.redF() * alpha + below.redF() * (1 - alpha), top.greenF() * alpha + below.greenF() * (1 - alpha),
                                top.blueF() * alpha + below.blueF() * (1 - alpha));
    };
    SystemAppearance::instance().setOverride(false);
    auto prefs = std::make_shared<InMemoryPreferenceStore>();
    auto container = std::make_shared<ProviderContainer>(std::vector<Override>{
        themeModeProvider.overrideWith([prefs](Ref&) { return std::make_shared<ThemeModeController>(prefs); })});
    AppTheme theme(container);
    for (const char* mode : {"light", "dark"}) {
        theme.setMode(mode);
        // The mode is made a std::string so that its text is compared; == on two const char* would
        // compare addresses.
        const AppPalette& p = std::string(mode) == "dark" ? AppPalette::dark() : AppPalette::light();
        // Contrast is measured on the settled palette, since colours caught halfway through a
        // change belong to neither brightness.
        ASSERT_TRUE(test::runUntil([&] { return theme.palette() == p; }, 2s));
        // The last fill is the muted surface at half strength over the page, blended here because
        // contrast needs the colour that is finally seen.
        const QColor fills[] = {p.canvas, p.surface, p.surfaceMuted, over(p.surfaceMuted, 0.5, p.canvas)};
        for (const QColor& fill : fills) {
            const double a = luminance(theme.focusRing()), b = luminance(fill);
            // max and min make the order of the two colours irrelevant. The 0.05 keeps the divisor
            // above zero: white against black gives 1.05 / 0.05 = 21, and equal colours give 1.
            EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 3.0) << mode << " on " << fill.name().toStdString();
        }
    }
    SystemAppearance::instance().setOverride(std::nullopt);
}

// A stored dark mode shows dark from the first frame: no fade in from black.
TEST(AppTheme, TheFirstPaletteShowsAtOnce) {
    SystemAppearance::instance().setOverride(false);
    auto prefs = std::make_shared<InMemoryPreferenceStore>(QHash<QString, QString>{{"ostrel.theme_mode", "dark"}});
    auto container = std::make_shared<ProviderContainer>(std::vector<Override>{
        themeModeProvider.overrideWith([prefs](Ref&) { return std::make_shared<ThemeModeController>(prefs); })});
    AppTheme theme(container);
    // The first entry is taken before the event loop has run, so the check below has a colour to
    // look at even if paletteChanged is not emitted.
    std::vector<QColor> shown{theme.canvas()};
    QObject::connect(&theme, &AppTheme::paletteChanged, [&] { shown.push_back(theme.canvas()); });
    // Long enough for a fade to show itself: a colour on the way to dark would be recorded by the
    // handler and fail the comparison.
    test::runFor(300ms);
    for (const QColor& c : shown) EXPECT_EQ(c, AppPalette::dark().canvas);
    SystemAppearance::instance().setOverride(std::nullopt);
}

TEST(AppTheme, TypeScale) {
    // Fonts and line heights are looked up without a container, so none is given.
    AppTheme theme(nullptr);
    const QFont body = theme.font("bodyMedium");
    EXPECT_EQ(body.family(), "Inter");
    EXPECT_EQ(body.pixelSize(), 14);
    // A factor of the font size, not pixels: 14 * 1.6 = 22.4, which the line box rounds to 22.
    EXPECT_DOUBLE_EQ(theme.lineHeight("bodyMedium"), 1.6);
    const QFont display = theme.font("serifDisplay");
    EXPECT_EQ(display.family(), "Lora");
    EXPECT_EQ(display.pixelSize(), 34);
    EXPECT_EQ(display.weight(), QFont::Medium);
    // QFont keeps letter spacing in 64ths of a unit, so 1.8 comes back as about 1.797; hence the
    // tolerance.
    EXPECT_NEAR(theme.font("eyebrow").letterSpacing(), 1.8, 0.01);
}

// A role's line box is its size times its factor, whatever the font's own spacing.
// Progress figures are tabular: every digit of the figures family is one
// width (the sans family's own digits are not), its letters are the sans ones.
TEST(AppTheme, FiguresAreTabular) {
    // No AppTheme object is built in this test, so the fonts are loaded by hand before they are
    // looked up.
    AppTheme::loadFonts();
    QFont figures(AppTheme::figures());
    figures.setPixelSize(12);
    figures.setWeight(QFont::Medium);
    // QFontInfo tells which family was really matched. Without this check a fallback font with
    // even digits could pass in place of the figures family.
    ASSERT_EQ(QFontInfo(figures).family(), AppTheme::figures());
    QFont sans(AppTheme::sans());
    sans.setPixelSize(12);
    sans.setWeight(QFont::Medium);
    const QFontMetricsF tabular(figures), proportional(sans);
    for (const QChar digit : QStringLiteral("0123456789"))
        EXPECT_DOUBLE_EQ(tabular.horizontalAdvance(digit), tabular.horizontalAdvance(QChar('0'))) << digit.toLatin1();
    // Shows why the separate family is needed: in the sans family a 1 and a 0 differ in width, so
    // a running figure would shift its neighbours.
    EXPECT_NE(proportional.horizontalAdvance(QChar('1')), proportional.horizontalAdvance(QChar('0')));
    // Same length, with dots and letters in the same places; the digits alone differ, so equal
    // widths mean that a changing figure does not move.
    EXPECT_EQ(tabular.horizontalAdvance(QStringLiteral("11.1 MB / 11.1 MB")),
              tabular.horizontalAdvance(QStringLiteral("48.0 MB / 88.0 MB")));
    EXPECT_DOUBLE_EQ(tabular.horizontalAdvance(QChar('M')), proportional.horizontalAdvance(QChar('M')));
}

// Each tab's icon is outlined while the tab is not in use and filled when it
// is: the two pictures differ, the filled one carries more ink.
TEST(AppTheme, TabIconsGoFromOutlinedToFilled) {
    AppTheme::loadFonts();
    // Draws the name in the icon font and adds up the darkness of the pixels: white adds 0, black
    // adds 255, a grey of 128 adds 127.
    const auto ink = [](const QString& family, const QString& name) {
        QFont font(family);
        font.setPixelSize(36);
        QImage image(48, 48, QImage::Format_Grayscale8);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(image.rect(), Qt::AlignCenter, name);
        // Painting has to be over before the pixels are read.
        painter.end();
        qint64 sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) sum += 255 - qGray(image.pixel(x, y));
        return sum;
    };
    ShellModel shell;
    VariantListModel* tabs = shell.tabs();
    // A fixed count, so that an empty model cannot pass by skipping the loop.
    ASSERT_EQ(tabs->rowCount(), 4);
    for (int tab = 0; tab < tabs->rowCount(); ++tab) {
        const QString name = tabs->get(tab).value("icon").toString();
        const qint64 outlined = ink(AppTheme::iconsOutlined(), name),
                     filled = ink(AppTheme::icons(), name);
        // Drawn as an icon, not spelled out: a name in letters would be far wider than one glyph.
        for (const QString& family : {AppTheme::iconsOutlined(), AppTheme::icons()}) {
            QFont font(family);
            font.setPixelSize(36);
            // One glyph is about as wide as the font's pixel size, 36; the half pixel is room for
            // rounding.
            EXPECT_LE(QFontMetricsF(font).horizontalAdvance(name), 36.5) << name.toStdString();
        }
        // Guards the next check: with a blank outlined picture, the smallest trace of ink in the
        // filled one would satisfy the ratio.
        EXPECT_GT(outlined, 0) << name.toStdString();
        // More than 15 per cent extra ink: an outlined sum of 100000 needs a filled one above
        // 115000.
        EXPECT_GT(filled, outlined * 1.15) << name.toStdString();
    }
}

TEST(AppTheme, LineBoxesAreTheSizeTimesTheFactor) {
    test::QmlHarness qml(nullptr, QSize(400, 400));
    ASSERT_TRUE(qml.load(R"(
        Column {
            StyledText { objectName: "body"; role: "bodyMedium"; text: "один\nдва\nтри" }
            StyledText { objectName: "display"; role: "serifDisplay"; text: "Каталог" }
            StyledText { objectName: "tight"; role: "caption"; lineFactor: 1.0; text: "ETA" }
        })"));
    // Expected heights of one line: 14 * 1.6 = 22.4 gives 22, 34 * 1.14 = 38.76 gives 39, and 11 *
    // 1.0 = 11, where lineFactor replaces the role's own factor.
    const std::tuple<const char*, int, qreal> cases[] = {{"body", 14, 1.6}, {"display", 34, 1.14}, {"tight", 11, 1.0}};
    for (const auto& [name, size, factor] : cases) {
        QQuickItem* text = qml.item(name);
        ASSERT_TRUE(text) << name;
        const int lines = text->property("lineCount").toInt();
        // Rounding is done per line, before multiplying: three body lines are 3 * 22 = 66, not
        // 67.2 rounded to 67.
        EXPECT_DOUBLE_EQ(text->height(), lines * std::round(size * factor)) << name;
    }
    // Makes sure the body text really has three lines; with one line the check above could not
    // tell the two ways of rounding apart.
    EXPECT_EQ(qml.item("body")->property("lineCount").toInt(), 3);
}

// Every themed control in one frame, in both brightnesses, for a person to look at.
TEST(AppTheme, ControlsGallery) {
    for (const bool dark : {false, true}) {
        // Set before the harness loads the scene, so the picture is taken in the right brightness.
        SystemAppearance::instance().setOverride(dark);
        test::QmlHarness qml(nullptr, QSize(720, 300));
        ASSERT_TRUE(qml.load(R"(
            Rectangle {
                color: AppTheme.canvas
                Column {
                    x: 24; y: 24; spacing: 16
                    Row {
                        spacing: 12
                        FilledButton { text: "Продовжити" }
                        FilledButton { text: "Продовжити"; busy: true; width: 140 }
                        OutlinedButton { text: "Спробувати ще" }
                        TextButton { text: "Скасувати" }
                    }
                    Row {
                        spacing: 12
                        AppTextField { width: 220; placeholderText: "olena@ostrel.studio" }
                        Pill { text: "Оновлення"; highlighted: true }
                        Pill { text: "✓ Встановлено" }
                        Spinner {}
                    }
                    LinearProgress { width: 400; value: 0.4 }
                    Row {
                        spacing: 12
                        AppIconBadge { size: 48; accent: "#B4532A"; accentValid: true; letter: "T" }
                        AppIconBadge { size: 48; accentValid: false; letter: "Ж" }
                        AppIconBadge { size: 88; cornerRadius: 20; accent: "#802F6B5B"; accentValid: true; letter: "H" }
                    }
                }
            })"));
        qml.saveScreenshot(dark ? "controls-dark" : "controls-light");
        // The column starts at 24, 24, so the point 4, 4 shows the bare page colour; the controls
        // themselves are left to the eye.
        EXPECT_EQ(qml.grab().pixelColor(4, 4), AppPalette::of(dark).canvas);
    }
    SystemAppearance::instance().setOverride(std::nullopt);
}

}  // namespace
