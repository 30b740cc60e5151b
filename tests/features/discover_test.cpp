#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QAbstractItemModelTester>
#include <QMap>
#include <QDir>
#include <QFile>
#include <QAccessible>
#include <QFontInfo>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include "core/auth/session_store.h"
#include "core/catalog/catalog_repository.h"
#include "core/storage/installed_apps_store.h"
#include "core/storage/preference_store.h"
#include "core/storage/shared_store.h"
#include "core/sync/activity.h"
#include "core/theme/theme_mode.h"
#include "features/discover/discover_model.h"
#include "features/library/library_model.h"
#include "features/projects/projects_model.h"
#include "features/shell/shell_model.h"
#include "support/http_server.h"
#include "support/qml_harness.h"
#include "support/test_support.h"
#include "theme/app_palette.h"
#include "theme/app_theme.h"
#include "ui/format.h"

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

AppEntry app(std::optional<QString> webUrl, bool withLinuxRelease) {
    AppEntry a = Catalog::fromJsonText(test::fixtureCatalogText().toStdString()).apps[0];
    a.webUrl = webUrl;
    if (!withLinuxRelease) a.platforms.clear();
    return a;
}

TEST(DiscoverModel, AppsNoun) {
    for (int n : {1, 21, 101}) EXPECT_EQ(DiscoverModel::appsNoun(n), "ЗАСТОСУНОК") << n;
    for (int n : {2, 3, 4, 22, 104}) EXPECT_EQ(DiscoverModel::appsNoun(n), "ЗАСТОСУНКИ") << n;
    for (int n : {0, 5, 11, 12, 14, 15, 20, 111, 112}) EXPECT_EQ(DiscoverModel::appsNoun(n), "ЗАСТОСУНКІВ") << n;
    EXPECT_EQ(DiscoverModel::eyebrow(3, "Невідома ОС"), "КАТАЛОГ · 3 ЗАСТОСУНКИ · НЕВІДОМА ОС");
}

// Every app of the packaged catalog has its icon shipped, and the icon is cut to
// the badge's rounded shape, corners included.
TEST(AppIcons, ShippedForThePackagedCatalogAndCutToTheBadge) {
    QFile packaged(":/catalog/catalog.json");
    ASSERT_TRUE(packaged.open(QIODevice::ReadOnly));
    for (const AppEntry& app : Catalog::fromJsonText(packaged.readAll().toStdString()).apps) {
        EXPECT_FALSE(appIconSource(app.iconAsset).isEmpty()) << app.id.toStdString();
        // ... also at the sizes the badges read it (twice the 44, 48 and 88 px badges).
        for (const int side : {88, 96, 176}) {
            const QString sized = QStringLiteral(":/%1-%2.png").arg(app.iconAsset.chopped(4)).arg(side);
            EXPECT_EQ(QImage(sized).size(), QSize(side, side)) << sized.toStdString();
        }
    }

    SystemAppearance::instance().setOverride(false);
    test::QmlHarness qml(nullptr, QSize(200, 200));
    ASSERT_TRUE(qml.load(R"(
        Rectangle {
            color: "#FFFFFF"
            AppIconBadge { objectName: "badge"; x: 50; y: 50; size: 100; cornerRadius: 30; accent: "#000000"; accentValid: true
                           letter: "T"; iconSource: "qrc:/assets/icons/tamrin.png" }
        })"));
    // The icon is read off the UI thread.
    ASSERT_TRUE(test::runUntil([&] {
        const auto images = qml.item("badge")->findChildren<QQuickItem*>();
        return std::any_of(images.begin(), images.end(), [](QQuickItem* i) { return i->property("ready").toBool(); });
    }));
    const QImage shot = qml.grab();
    qml.saveScreenshot("icon-badge");
    EXPECT_EQ(shot.pixelColor(52, 52), QColor("#FFFFFF")) << "the corner is cut";
    EXPECT_EQ(shot.pixelColor(100, 56), QColor("#B4532A")) << "the icon fills the badge";
    EXPECT_EQ(shot.pixelColor(56, 100), QColor("#B4532A"));
    // Both layers: the name's first letter is drawn over the image.
    QQuickItem* letter = qml.item("badge")->findChild<QQuickItem*>("badgeLetter");
    ASSERT_TRUE(letter);
    EXPECT_TRUE(letter->isVisible());
    EXPECT_EQ(letter->property("text").toString(), "T");
    SystemAppearance::instance().setOverride(std::nullopt);
}

// The theme's scroll bar follows its view, moves it when dragged or turned
// with the wheel, and is not there when everything fits.
TEST(AppScrollBar, FollowsItsViewAndMovesIt) {
    test::QmlHarness qml(nullptr, QSize(300, 200));
    ASSERT_TRUE(qml.load(R"(
        Item {
            property alias contentHeight: view.contentHeight
            Flickable {
                id: view
                objectName: "view"
                anchors.fill: parent
                contentHeight: 1000
                Rectangle { width: 300; height: view.contentHeight; color: "white" }
            }
            AppScrollBar { objectName: "bar"; flickable: view; x: parent.width - width; height: parent.height }
        })"));
    QQuickItem* view = qml.item("view");
    QQuickItem* bar = qml.item("bar");
    ASSERT_TRUE(bar->isVisible());

    // The handle (a fifth of the track, at the top) dragged down by 80 px: the
    // track left for it is 196 - 39.2, so the view moves by 80 / 156.8 of 800.
    QTest::mousePress(&qml.window(), Qt::LeftButton, {}, QPoint(295, 10));
    for (int y = 14; y <= 90; y += 4) QTest::mouseMove(&qml.window(), QPoint(295, y));
    QTest::mouseRelease(&qml.window(), Qt::LeftButton, {}, QPoint(295, 90));
    EXPECT_NEAR(view->property("contentY").toDouble(), 80.0 / 156.8 * 800, 30);

    // The view moved by other means: the handle follows.
    view->setProperty("contentY", 0);
    QWheelEvent wheel(QPointF(295, 100), QPointF(295, 100), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&qml.window(), &wheel);
    EXPECT_DOUBLE_EQ(view->property("contentY").toDouble(), 120);

    qml.root()->setProperty("contentHeight", 150);
    EXPECT_FALSE(bar->isVisible());
}

TEST(DiscoverModel, PillRules) {
    const auto os = OsFamily::linux;
    const auto text = [&](const AppEntry& a, std::optional<CardInstallState> s) {
        const auto p = DiscoverModel::pillFor(a, os, "Linux", s);
        return p ? (p->highlighted ? "*" : "") + p->text : QString("<none>");
    };
    EXPECT_EQ(text(app(std::nullopt, true), CardInstallState{true, true, true}), "*Оновлення");
    EXPECT_EQ(text(app(std::nullopt, true), CardInstallState{true, true, false}), "✓ Встановлено");
    EXPECT_EQ(text(app(std::nullopt, true), CardInstallState{false, true, true}), "Linux");  // busy or failed
    EXPECT_EQ(text(app(std::nullopt, true), std::nullopt), "Linux");
    EXPECT_EQ(text(app("https://x", false), std::nullopt), "Web");
    EXPECT_EQ(text(app("", false), std::nullopt), "<none>");
    EXPECT_EQ(text(app(std::nullopt, false), std::nullopt), "<none>");
}

class DiscoverScreenTest : public ::testing::Test {
protected:
    void SetUp() override { SystemAppearance::instance().setOverride(false); }
    void TearDown() override { SystemAppearance::instance().setOverride(std::nullopt); }

    std::shared_ptr<ProviderContainer> containerFor(const QString& themeMode) {
        if (!server.port()) server.start();
        shared = test::await(SharedStore::open());
        const QString cache = tmp.path();
        auto prefs = std::make_shared<InMemoryPreferenceStore>(QHash<QString, QString>{{"ostrel.theme_mode", themeMode}});
        return test::hubContainer(
            {shared, prefs, server.url("/v1.json"), cache},
            {
                // One fixed "now" for the files and the panel: midnight cannot fall between them.
                activityRepositoryProvider.overrideWith([shared = shared](Ref&) {
                    return std::make_shared<ActivityRepository>(shared, [] { return kNow; });
                }),
            });
    }
    static inline const DateTime kNow = DateTime::local(2026, 12, 14, 23, 59, 59);
    void writeActivity() {
        QDir().mkpath(shared->root() + "/activity");
        QByteArray days;
        const DateTime now = kNow;
        const int words[] = {0, 320, 540, 0, 880, 1200, 150, 0, 0, 640, 910, 1500, 300, 0, 720, 1020, 480, 860, 1310, 990, 1234};
        for (int i = 0; i < 21; ++i) {
            const auto f = now.addMicroseconds(-int64_t(20 - i) * 24 * 3600 * 1'000'000).fields();
            days += QStringLiteral(R"(%1{"date":"%2-%3-%4","wordsWritten":%5,"minutesActive":%6})")
                        .arg(i ? "," : "").arg(f.year).arg(f.month, 2, 10, QChar('0')).arg(f.day, 2, 10, QChar('0'))
                        .arg(words[i]).arg(words[i] / 25).toUtf8();
        }
        test::writeFile(shared->root() + "/activity/tamrin.json", R"({"appId":"tamrin","days":[)" + days + "]}");
    }

    // The page at its top, the hero's eyebrow line in sight (a page rebuilt
    // its head once: the old one lingers hidden until it is deleted).
    static bool shownTop(test::QmlHarness& qml) {
        for (QQuickItem* eyebrow : qml.items("heroEyebrow"))
            if (eyebrow->isVisible()) return test::inSight(eyebrow) && qml.item("discoverPage")->property("atYBeginning").toBool();
        return false;
    }

    test::TempHome home;
    QTemporaryDir tmp;
    test::HttpServer server;
    std::shared_ptr<SharedStore> shared;
};

TEST_F(DiscoverScreenTest, LoadedCatalogShowsHeroCardsAndUpcoming) {
    server.get("/v1.json", test::HttpServer::reply(200, test::fixtureCatalogText().toStdString()));
    auto container = containerFor("light");
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("DiscoverScreen {}"));
    auto* model = qobject_cast<DiscoverModel*>(qml.find("discoverModel"));
    // Watches the rows arrive: any broken model signal fails the test.
    ASSERT_EQ(model->apps()->rowCount(), 0);
    // While it loads, a screen reader hears what the turning ring stands for.
    ASSERT_EQ(model->state(), DiscoverModel::State::Loading);
    QAccessibleInterface* spinner = QAccessible::queryAccessibleInterface(qml.item("catalogSpinner"));
    ASSERT_TRUE(spinner);
    EXPECT_EQ(spinner->role(), QAccessible::ProgressBar);
    EXPECT_EQ(spinner->text(QAccessible::Name), "Завантаження…");
    QAbstractItemModelTester tester(model->apps(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(test::runUntil([&] { return model->state() == DiscoverModel::State::Ready; }));
    EXPECT_EQ(model->heroEyebrow(), "КАТАЛОГ · 3 ЗАСТОСУНКИ · LINUX");
    EXPECT_EQ(model->heroTitle(), "Інструменти від Fixture Studio.");
    EXPECT_EQ(model->upcomingHeading(), "НЕЗАБАРОМ · 2");
    ASSERT_TRUE(test::runUntil([&] { return qml.items("appCard").size() == 3; }));
    EXPECT_EQ(qml.items("upcomingCard").size(), 2);
    // Kalka has its colour; Rukopys has none and is drawn in the muted ink.
    EXPECT_TRUE(model->upcoming()->get(0).value("accentValid").toBool());
    EXPECT_FALSE(model->upcoming()->get(1).value("accentValid").toBool());
    const auto upcomingCards = qml.items("upcomingCard");
    const auto rukopys = std::find_if(upcomingCards.begin(), upcomingCards.end(),
                                      [](QQuickItem* c) { return c->property("name").toString() == "Rukopys"; });
    ASSERT_NE(rukopys, upcomingCards.end());
    EXPECT_EQ((*rukopys)->property("tint").value<QColor>(), AppPalette::light().inkMuted);
    EXPECT_EQ(model->apps()->get(2).value("pillText"), "Web");
    EXPECT_EQ(model->apps()->get(2).value("versionLine"), "Доступно у вебі");
    EXPECT_EQ(model->apps()->get(0).value("versionLine"), "v2.4.1");
    // Without activity the Today panel takes no space, and none of it is made.
    EXPECT_EQ(qml.item("todayWidget")->height(), 0);
    EXPECT_TRUE(qml.items("statValue").isEmpty());
    for (const int width : {760, 1180, 1900}) {
        qml.window().resize(width, 860);
        ASSERT_TRUE(test::runUntil([&] { return std::abs(qml.items("appCard").first()->mapToScene({0, 0}).x() - 40) < 1; }));
        qml.saveLightAndDark(QStringLiteral("discover-%1").arg(width));
    }
}

// A catalog from the cache says so quietly, and "Спробувати ще" loads again.
TEST_F(DiscoverScreenTest, ACachedCatalogSaysSoAndRetries) {
    std::atomic<bool> failing{false};
    server.get("/v1.json", [&](const httplib::Request&, httplib::Response& res) {
        if (failing) res.status = 503;
        else res.set_content(test::fixtureCatalogText().toStdString(), "application/json");
    });
    auto container = containerFor("light");
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("DiscoverScreen {}"));
    auto* model = qobject_cast<DiscoverModel*>(qml.find("discoverModel"));
    ASSERT_TRUE(test::runUntil([&] { return model->state() == DiscoverModel::State::Ready; }));
    EXPECT_FALSE(qml.item("catalogOrigin")->isVisible());

    failing = true;
    model->retry();
    ASSERT_TRUE(test::runUntil([&] { return qml.item("catalogOrigin")->isVisible(); }));
    EXPECT_TRUE(model->originLine().startsWith("Сервер відповів з помилкою — показано збережений каталог від "))
        << model->originLine().toStdString();
    qml.saveLightAndDark("discover-cached");

    failing = false;
    test::click(qml.item("catalogOriginRetry"));
    ASSERT_TRUE(test::runUntil([&] { return !qml.item("catalogOrigin")->isVisible(); }));
    EXPECT_EQ(model->state(), DiscoverModel::State::Ready);
    // The head of the page grew and shrank by that line meanwhile: the page,
    // never scrolled by anyone, still shows its top, the hero's first line.
    EXPECT_TRUE(test::runUntil([&] { return shownTop(qml); }));
}

TEST_F(DiscoverScreenTest, ErrorViewRetriesTheLoad) {
    std::atomic<int> calls{0};
    server.get("/v1.json", [&](const httplib::Request&, httplib::Response& res) {
        res.status = ++calls == 1 ? 503 : 200;
        if (res.status == 200) res.set_content(test::fixtureCatalogText().toStdString(), "application/json");
    });
    auto container = containerFor("dark");
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("DiscoverScreen {}"));
    auto* model = qobject_cast<DiscoverModel*>(qml.find("discoverModel"));
    ASSERT_TRUE(test::runUntil([&] { return model->state() == DiscoverModel::State::Error; }));
    qml.saveScreenshot("discover-error-dark");
    test::click(qml.item("stateAction"));
    ASSERT_TRUE(test::runUntil([&] { return model->state() == DiscoverModel::State::Ready; }));
    EXPECT_EQ(calls.load(), 2);
}

// "Спробувати ще" says it is trying: while the new attempt runs the error
// stays, its button turns busy with a spinner, and a second press asks nothing more.
TEST_F(DiscoverScreenTest, EveryRetryShowsThatItIsTrying) {
    std::atomic<int> calls{0};
    std::atomic<bool> answer{false};
    server.get("/v1.json", [&](const httplib::Request&, httplib::Response& res) {
        if (++calls % 2 == 1) {
            res.status = 503;
            return;
        }
        for (int i = 0; i < 1000 && !answer; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.status = 503;
    });
    struct Screen {
        const char* qml;
        const char* errorView;
    };
    for (const Screen screen : {Screen{"DiscoverScreen {}", "catalogError"}, Screen{"LibraryScreen {}", "libraryError"},
                                Screen{"ProjectsScreen {}", "projectsError"}}) {
        SCOPED_TRACE(screen.qml);
        answer = false;
        calls = 0;
        auto container = containerFor("light");
        test::QmlHarness qml(container, QSize(880, 620));
        ASSERT_TRUE(qml.load(screen.qml));
        QObject* model = nullptr;
        for (const char* name : {"discoverModel", "libraryModel", "projectsModel"})
            if (!model) model = qml.find(name);
        ASSERT_TRUE(model);
        ASSERT_TRUE(test::runUntil([&] { return qml.item(screen.errorView) && qml.item(screen.errorView)->isVisible(); }));
        QQuickItem* view = qml.item(screen.errorView);
        // The same place on every tab: a switch moves nothing.
        EXPECT_EQ(view->mapToItem(qml.root(), QPointF(0, 0)), QPointF(40, 40));
        QQuickItem* button = view->findChild<QQuickItem*>("stateAction");
        QQuickItem* spinner = button->findChild<QQuickItem*>("busySpinner");
        EXPECT_FALSE(model->property("retrying").toBool());
        EXPECT_FALSE(spinner->isVisible());

        test::click(button);
        ASSERT_TRUE(test::runUntil([&] { return model->property("retrying").toBool(); }));
        EXPECT_TRUE(button->property("busy").toBool());
        EXPECT_TRUE(spinner->isVisible());
        EXPECT_TRUE(view->isVisible()) << "the rest stays as it was";
        EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), "Спробувати ще");
        ASSERT_TRUE(test::runUntil([&] { return calls.load() == 2; }));  // the new attempt reached the server
        test::click(button);
        if (std::string(screen.qml) == "DiscoverScreen {}") {
            qml.saveLightAndDark("discover-retrying-880");
            qml.window().resize(1180, 760);
            qml.saveLightAndDark("discover-retrying-1180");
        }
        answer = true;
        ASSERT_TRUE(test::runUntil([&] { return !model->property("retrying").toBool(); }, std::chrono::seconds(15)));
        EXPECT_FALSE(spinner->isVisible());
        EXPECT_TRUE(view->isVisible());
        EXPECT_EQ(calls.load(), 2) << "a press while it tries starts nothing more";
    }
}

TEST_F(DiscoverScreenTest, MainFrameWithDiscoverAndToday) {
    server.get("/v1.json", test::HttpServer::reply(200, test::fixtureCatalogText().toStdString()));
    for (const QString mode : {"light", "dark"}) {
        auto container = containerFor(mode);
        writeActivity();
        test::await(SessionStore(shared).write(UserSession::fromJsonText(
            R"({"accessToken":"t","accessTokenExpiresAt":"2026-12-14T13:00:00Z","issuedAt":"2026-12-14T12:00:00Z",)"
            R"("profile":{"id":"u","email":"olena.koval@ostrel.studio","displayName":"Олена Коваль"}})")));
        test::QmlHarness qml(container, QSize(1280, 900));
        ASSERT_TRUE(qml.load("ShellScaffold {}"));
        ASSERT_TRUE(test::runUntil([&] {
            auto* today = qml.item("todayWidget");
            return today && today->height() > 0 && qml.items("dayCell").size() == 21 &&
                   qml.find("initials")->property("text").toString() != "?";
        }));
        EXPECT_EQ(qml.find("initials")->property("text").toString(), QString("ОК"));
        // The page opens at its top, the hero's first line in sight, though
        // the Today panel grew the page's head after the first frame.
        EXPECT_TRUE(test::runUntil([&] { return shownTop(qml); }));
        QTest::mouseMove(&qml.window(), QPoint(1, 1));  // no hover left over from the other theme
        qml.saveScreenshot("main-discover-" + mode);
        if (mode == QLatin1String("light")) test::expectAccessible(qml.window());

        // Tab reaches each of the four figures as one short stop, in words; the ring shows it.
        QStringList stops;
        for (QQuickItem* fact : qml.items("statFact")) {
            fact->forceActiveFocus(Qt::TabFocusReason);
            stops << QAccessible::queryAccessibleInterface(fact)->text(QAccessible::Name);
            EXPECT_TRUE(fact->activeFocusOnTab());
        }
        ASSERT_EQ(stops.size(), 4);
        EXPECT_TRUE(stops[0].startsWith("Сьогодні ")) << stops[0].toStdString();
        EXPECT_TRUE(stops[2].startsWith("За тиждень ") && stops[2].endsWith(" тисячі слів"))
            << stops[2].toStdString();
        qml.items("statFact").first()->forceActiveFocus(Qt::TabFocusReason);
        qml.saveScreenshot("today-figure-focused-" + mode);
        EXPECT_EQ(
            QAccessible::queryAccessibleInterface(qml.item("calendar"))->text(QAccessible::Name),
            "Останні 21 день");
        EXPECT_EQ(QAccessible::queryAccessibleInterface(qml.items("dayCell").last())
                      ->text(QAccessible::Name),
                  "14 грудня, 1234 слова, 49 хвилин");

        // The last cell is today: its tooltip names the day and its figures.
        QQuickItem* todayCell = qml.items("dayCell").last();
        const QPointF centre = todayCell->mapToScene(QPointF(todayCell->width() / 2, todayCell->height() / 2));
        QTest::mouseMove(&qml.window(), centre.toPoint() - QPoint(3, 3));
        QTest::mouseMove(&qml.window(), centre.toPoint());
        ASSERT_TRUE(test::runUntil([&] { return !qml.items("dayTooltipText").isEmpty() && qml.items("dayTooltipText").first()->isVisible(); }));
        EXPECT_TRUE(qml.items("dayTooltipText").first()->property("text").toString().endsWith(" — 1234 сл · 49 хв"));
        qml.saveScreenshot("today-tooltip-" + mode);
        // It covers none of the figures' labels, and on the dark card an outline sets it apart.
        const auto scene = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
        ASSERT_FALSE(qml.items("dayTooltipFrame").isEmpty());
        QQuickItem* frame = qml.items("dayTooltipFrame").first();
        for (QQuickItem* label : qml.items("statLabel")) EXPECT_FALSE(scene(frame).intersects(scene(label)));
        EXPECT_EQ(frame->property("border").value<QObject*>()->property("width").toReal(), mode == "dark" ? 1 : 0);
    }
}

TEST_F(DiscoverScreenTest, SidebarSelectsTabsAndDiscardsTheirScreens) {
    server.get("/v1.json", test::HttpServer::reply(200, test::fixtureCatalogText().toStdString()));
    auto container = containerFor("light");
    test::await(SessionStore(shared).write(UserSession::fromJsonText(
        R"({"accessToken":"t","accessTokenExpiresAt":"2026-12-14T13:00:00Z","issuedAt":"2026-12-14T12:00:00Z",)"
        R"("profile":{"id":"u","email":"e@x","displayName":"Taras"}})")));
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("ShellScaffold {}"));
    auto* shell = qobject_cast<ShellModel*>(qml.find("shellModel"));
    EXPECT_EQ(shell->selectedTab(), 0);
    EXPECT_TRUE(qml.item("nav0")->property("selected").toBool());
    ASSERT_TRUE(QQuickTest::qWaitForPolish(&qml.window()));
    EXPECT_EQ(qml.item("brandMark")->size(), QSizeF(36, 36));
    QPointer<QQuickItem> discover = qml.item("discoverScreen");
    ASSERT_TRUE(discover);

    // Shown and laid out at the foot of the sidebar before it is clicked.
    ASSERT_TRUE(test::runUntil([&] {
        QQuickItem* chip = qml.item("profileChip");
        return chip->isVisible() && chip->height() > 0 && chip->mapToScene(QPointF(0, 0)).y() > qml.window().height() / 2;
    }));
    test::click(qml.item("profileChip"));
    EXPECT_EQ(container->read(selectedTabProvider), ShellTab::settings);
    EXPECT_TRUE(qml.item("nav3")->property("selected").toBool());
    EXPECT_TRUE(test::runUntil([&] { return discover.isNull(); })) << "the previous screen is discarded";
    // The tab in use has the filled icon, the others the outlined one.
    QStringList families;
    for (int tab = 0; tab < 4; ++tab)
        families << qml.item("nav" + QString::number(tab))->findChild<QQuickItem*>("navIcon")->property("font").value<QFont>().family();
    EXPECT_EQ(families, (QStringList{"Material Icons Outlined", "Material Icons Outlined", "Material Icons Outlined", "Material Icons"}));
    QFont outlined(AppTheme::iconsOutlined());
    EXPECT_EQ(QFontInfo(outlined).family(), AppTheme::iconsOutlined()) << "the outlined icons are bundled";
    // For a person to look at: each tab's icon filled when it is in use, outlined in the others.
    for (const int tab : {1, 2}) {
        test::click(qml.item("nav" + QString::number(tab)));
        ASSERT_TRUE(qml.item("nav" + QString::number(tab))->property("selected").toBool());
        qml.saveLightAndDark(tab == 1 ? "sidebar-projects" : "sidebar-library");
    }
    test::click(qml.item("nav0"));
    EXPECT_NE(qml.item("discoverScreen"), nullptr);
}

// Whatever the window's width, each row holds the number of columns the width
// allows (never one short, so no card wraps alone), and a large catalog builds
// only the cards in sight.
TEST_F(DiscoverScreenTest, TheGridKeepsItsColumnsAndBuildsOnlyWhatIsInSight) {
    nlohmann::json doc = nlohmann::json::parse(test::fixtureCatalogText().toStdString());
    nlohmann::json apps = nlohmann::json::array();
    for (int i = 0; i < 1000; ++i) {
        nlohmann::json app = doc["apps"][i % 2];
        app["id"] = "app" + std::to_string(i);
        app["name"] = "App " + std::to_string(i);
        apps.push_back(app);
    }
    doc["apps"] = apps;
    server.get("/v1.json", test::HttpServer::reply(200, doc.dump()));
    auto container = containerFor("light");
    test::QmlHarness qml(container, QSize(1180, 900));
    ASSERT_TRUE(qml.load("DiscoverScreen {}"));
    auto* model = qobject_cast<DiscoverModel*>(qml.find("discoverModel"));
    ASSERT_TRUE(test::runUntil([&] { return model->state() == DiscoverModel::State::Ready; }));
    ASSERT_EQ(model->apps()->rowCount(), 1000);

    const auto columnsFor = [](double width) { return std::max(1, int(std::ceil((width + 16) / (380 + 16)))); };
    for (int window = 420; window <= 2600; window += 7) {
        qml.window().resize(window, 900);
        const double content = window - 80;  // the page's side margins
        ASSERT_TRUE(test::runUntil([&] {
            const auto cards = qml.items("appCard");
            return !cards.isEmpty() && std::abs(cards.first()->width() - (std::floor((content + 16) / columnsFor(content)) - 16)) < 0.5;
        })) << window;
        QMap<qreal, int> perRow;
        for (QQuickItem* card : qml.items("appCard")) {
            const QPointF at = card->mapToScene(QPointF(0, 0));
            if (!card->isVisible() || at.y() < 0 || at.y() + card->height() > 900) continue;  // rows in sight
            ++perRow[at.y()];
            EXPECT_LE(at.x() + card->width(), 40 + content + 0.5) << "window " << window;
        }
        const int columns = columnsFor(content);
        for (auto it = perRow.begin(); it != perRow.end(); ++it) EXPECT_EQ(it.value(), columns) << "window " << window;
        EXPECT_LT(qml.items("appCard").size(), 60) << "only the rows in sight are built";
    }
}

TEST_F(DiscoverScreenTest, LibraryItemShowsTheCountPill) {
    server.get("/v1.json", test::HttpServer::reply(200, test::fixtureCatalogText().toStdString()));
    auto container = containerFor("light");
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("ShellScaffold {}"));
    auto* shell = qobject_cast<ShellModel*>(qml.find("shellModel"));
    const auto pillOn = [&](int tab) {
        for (QQuickItem* pill : qml.items("badge")) {
            if (pill->parentItem()->parentItem() == qml.item("nav" + QString::number(tab))) return pill->isVisible();
        }
        return false;
    };
    shell->setLibraryBadge(3);
    ASSERT_TRUE(test::runUntil([&] { return pillOn(2); }));
    EXPECT_FALSE(pillOn(0) || pillOn(1) || pillOn(3));
    EXPECT_EQ(qml.item("nav2")->property("count").toInt(), 3);
    shell->setLibraryBadge(0);
    ASSERT_TRUE(test::runUntil([&] { return !pillOn(2); }));
}

}  // namespace
