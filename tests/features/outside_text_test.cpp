/*
 * Puts markup with remote images into the catalog, session, project and activity data, shows the
 * screens, and checks that the texts keep it as characters and that no image is fetched. Two
 * loopback servers share the work: one serves the altered catalog, the other answers 404 and
 * records what was asked of it. The tests write their files first, then build a container over the
 * same store and preferences, then load the QML, so the first reads already find the outside data.
 * Rendering and loading are asynchronous, so the checks wait for an item to appear before they
 * measure it.
 */
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QFontMetricsF>
#include <QQmlComponent>
#include <QQuickItem>

#include "app/native_services.h"
#include "core/auth/auth_repository.h"
#include "core/auth/secure_store.h"
#include "core/auth/session_store.h"
#include "core/catalog/catalog_repository.h"
#include "core/download/download_manager.h"
#include "core/storage/installed_apps_store.h"
#include "core/storage/preference_store.h"
#include "core/storage/shared_store.h"
#include "core/theme/theme_mode.h"
#include "core/updates/update_notices.h"
#include "features/shell/shell_model.h"
#include "theme/app_theme.h"
#include "support/http_server.h"
#include "support/qml_harness.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// Text from the catalog, the session and the sibling apps' files is shown as the
// characters it is: markup in it loads nothing and changes no layout. Every
// field below carries an image from a loopback server that must never be asked.
class OutsideTextTest : public ::testing::Test {
protected:
    // The tracker starts before the catalog server because the catalog's text contains tracker
    // addresses. The home member is built before SetUp runs, so the temporary home is in place
    // when the store is opened.
    void SetUp() override {
        SystemAppearance::instance().setOverride(false);
        // The answer does not matter, the recorded request does: a 404 for every path still leaves
        // the path in the tracker's list.
        tracker.get(R"(/.*)", test::HttpServer::reply(404, "", "text/plain"));
        tracker.start();
        // The catalog is built when it is asked for, not when the handler is registered, so the
        // tracker's address is known by then.
        server.get("/v1.json", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(catalogText(), "application/json");
        });
        server.start();
        shared = test::await(SharedStore::open());
    }
    // The override sits in a process-wide instance and would otherwise carry over into the next
    // test.
    void TearDown() override { SystemAppearance::instance().setOverride(std::nullopt); }

    // "<b>…</b>" and an image of the tracker named after the field.
    std::string markup(const std::string& field) const {
        // The field's name is also the file name of the image: "eta" asks for /eta.png. showing()
        // finds a text by that path, and a failed run prints it, which tells the field that was
        // fetched. At 300 by 300 the image would also upset the layout if it were laid out.
        return "<b>" + field + "</b><img src=\"" + tracker.url("/" + QString::fromStdString(field) + ".png").toStdString() +
               "\" width=\"300\" height=\"300\">";
    }

    // Starts from the shared fixture and replaces its texts, so ids, versions and the rest stay
    // valid. The quotes inside the markup are escaped by dump(), so the document still parses.
    std::string catalogText() const {
        nlohmann::json doc = nlohmann::json::parse(test::fixtureCatalogText().toStdString());
        doc["publisher"]["name"] = "Studio " + markup("publisher");
        for (auto& app : doc["apps"]) {
            // The markup is appended here, not put in place of the name, which also makes the name
            // long enough for the Library card test.
            app["name"] = app["name"].get<std::string>() + markup("name");
            app["tagline"] = markup("tagline");
            app["longDescription"] = markup("long-description");
            // The braces make an array of one string, the form the field has in the catalog; the
            // changelog below is written the same way.
            app["categories"] = {markup("category")};
            for (auto& [os, release] : app["platforms"].items()) {
                release["minOsVersion"] = markup("min-os");
                release["changelog"] = {markup("changelog")};
            }
        }
        // Points the first app's Linux release at the file that writeOutsideFiles() creates in the
        // temporary home. The two paths have to agree with that file name.
        auto& linux = doc["apps"][0]["platforms"]["linux"];
        linux["installedAppPath"] = linux["launchExecutable"] = "~/apps/Lintra.AppImage";
        for (auto& upcoming : doc["upcoming"]) {
            upcoming["name"] = markup("upcoming-name");
            upcoming["tagline"] = markup("upcoming-tagline");
            upcoming["etaLabel"] = markup("eta");
        }
        return doc.dump();
    }

    // Lintra on disk with an update pending, a session, projects and activity, all from outside.
    void writeOutsideFiles() {
        QDir().mkpath(home.path() + "/apps");
        test::writeFile(home.path() + "/apps/Lintra.AppImage", "program");
        // Goes through the same preferences object that makeContainer() hands to the hub, so the
        // hub sees the app as installed. The version recorded here must stay behind the fixture's,
        // or the Library has no changelog to show.
        test::await(InstalledAppsStore(preferences).markInstalled("lintra", "2.4.0"));

        // The access token expires far in the future, so the session does not depend on the day
        // the test runs. The name has tags but no image; the plan carries the tracked image.
        nlohmann::json session = {
            {"accessToken", "t"},
            {"refreshToken", "r"},
            {"accessTokenExpiresAt", "2099-12-14T13:00:00Z"},
            {"issuedAt", "2026-12-14T12:00:00Z"},
            {"profile", {{"id", "u"}, {"email", "olena@example.test"}, {"displayName", kDisplayName.toStdString()},
                         {"plan", "Pro " + markup("plan")}, {"planRenewsAt", "2027-03-07T00:00:00Z"}}}};
        test::await(SessionStore(shared).write(UserSession::fromJsonText(session.dump())));

        const std::string now = DateTime::nowUtc().toIso8601();
        // The extra pair of braces round the project matters: nlohmann reads a list of name and
        // value pairs as an object, so one more level is needed to get an array holding one
        // object.
        nlohmann::json projects = {
            {"appId", "lintra"},
            {"projects", {{{"id", "42"}, {"title", "Тіні " + markup("title")}, {"kind", markup("kind")},
                           {"subtitle", markup("subtitle")}, {"lastOpenedAt", now}, {"wordCount", 12500}}}}};
        QDir().mkpath(shared->root() + "/projects");
        test::writeFile(shared->root() + "/projects/lintra.json", QByteArray::fromStdString(projects.dump()));

        // The day is the local one and is put together by hand, with month and day padded to two
        // digits: month 3 becomes "03".
        const auto today = DateTime::nowLocal().fields();
        nlohmann::json activity = {
            {"appId", "lintra" + markup("activity-app")},
            {"days", {{{"date", QStringLiteral("%1-%2-%3").arg(today.year).arg(today.month, 2, 10, QChar('0'))
                                    .arg(today.day, 2, 10, QChar('0')).toStdString()},
                       {"wordsWritten", 420},
                       {"minutesActive", 35},
                       {"projectsTouched", {markup("activity-project")}}}}}};
        QDir().mkpath(shared->root() + "/activity");
        // No case below waits for the activity fields to appear. They are covered by the check of
        // the tracker's requests, where a fetch would show up under their path.
        test::writeFile(shared->root() + "/activity/lintra.json", QByteArray::fromStdString(activity.dump()));
    }

    // Successive calls share the cache folder, the store and the preferences, so a later container
    // in one test may start from a catalog that an earlier one has cached.
    std::shared_ptr<ProviderContainer> makeContainer() {
        const QString cache = tmp.filePath("cache");
        QDir().mkpath(cache);
        const QString downloads = tmp.filePath("downloads");
        // The three folder functions give the same temporary folder, which keeps downloads out of
        // the real user's folders. They capture the path by value because they outlive this call.
        DownloadFolders folders{[downloads]() -> std::optional<QString> { return downloads; },
                                [downloads] { return downloads; }, [downloads] { return downloads; }};
        // Nothing listens on this port, so the session on disk has to be enough to show the
        // account.
        auto auth = std::make_shared<AuthRepository>(
            preferences, std::make_shared<InMemorySecureStore>(), std::make_shared<SessionStore>(shared),
            AuthConfig{QUrl(QString("http://127.0.0.1:%1/api/v1/auth").arg(test::closedPort())), 1s, 1s});
        // The fixed system makes the catalog's Linux releases apply on whatever machine runs the
        // test, and the recording opener stands in for the desktop's.
        return test::hubContainer(
            {shared, preferences, server.url("/v1.json"), cache},
            {
                authRepositoryProvider.overrideWithValue(auth),
                updateNoticesProvider.overrideWith(
                    [this](Ref&) { return std::make_shared<UpdateNoticesController>(preferences); }),
                urlOpenerProvider.overrideWithValue(std::make_shared<test::RecordingOpener>()),
                osDetectorProvider.overrideWithValue(std::make_shared<const test::FixedOs>(OsFamily::linux)),
                downloadManagerProvider.overrideWithValue(std::make_shared<DownloadManager>(folders)),
            });
    }

    // Every text item drawn in the window.
    static QList<QQuickItem*> texts(test::QmlHarness& qml) {
        // Follows childItems(), the visual tree, so texts are found wherever their QObject parent
        // is. Hidden items are included; callers that need a visible one check for it.
        QList<QQuickItem*> found;
        // A std::function, because the lambda calls itself by name.
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->inherits("QQuickText")) found << item;
            for (QQuickItem* child : item->childItems()) walk(child);
        };
        walk(qml.window().contentItem());
        return found;
    }
    // The slash and the extension make the match exact: "name" looks for /name.png, which is not
    // part of /upcoming-name.png. Returns null while nothing matches, so it can be polled.
    static QQuickItem* showing(test::QmlHarness& qml, const QString& field) {
        for (QQuickItem* t : texts(qml))
            if (t->isVisible() && t->property("text").toString().contains("/" + field + ".png")) return t;
        return nullptr;
    }

    // Without an image, so the whole text can be compared and its width measured.
    const QString kDisplayName = QStringLiteral("<b>Олена</b> Коваль");

    // Members are destroyed in reverse order: the catalog server goes before the tracker its
    // handler asks for addresses, and the temporary home goes last.
    test::TempHome home;
    QTemporaryDir tmp;
    test::HttpServer tracker;
    test::HttpServer server;
    std::shared_ptr<SharedStore> shared;
    std::shared_ptr<InMemoryPreferenceStore> preferences = std::make_shared<InMemoryPreferenceStore>();
};

TEST_F(OutsideTextTest, MarkupInOutsideFieldsLoadsNothing) {
    writeOutsideFiles();
    struct Case {
        const char* screen;
        QString qml;
        // Without a tab the screen is loaded by itself, outside the shell, so there is no profile
        // chip to look for.
        std::optional<ShellTab> tab;
        QStringList fields;  // shown on this screen
    };
    const Case cases[] = {
        {"discover", "ShellScaffold {}", ShellTab::discover,
         {"name", "tagline", "category", "publisher", "upcoming-name", "upcoming-tagline", "eta"}},
        {"library", "ShellScaffold {}", ShellTab::library, {"name", "changelog"}},
        {"projects", "ShellScaffold {}", ShellTab::projects, {"title", "kind", "subtitle"}},
        {"settings", "ShellScaffold {}", ShellTab::settings, {"plan"}},
        {"detail", R"(AppDetailScreen { appId: "lintra" })", std::nullopt,
         {"name", "tagline", "long-description", "category", "min-os"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        // The tracker lives through all the cases, so this index marks where the current case's
        // requests begin.
        const size_t caseStart = tracker.requestCount();
        auto container = makeContainer();
        // Set before the QML is loaded, so the shell opens on this tab.
        if (c.tab) container->notifier(selectedTabProvider).setState(*c.tab);
        test::QmlHarness qml(container);
        ASSERT_TRUE(qml.load(c.qml));
        for (const QString& field : c.fields)
            EXPECT_TRUE(test::runUntil([&] { return showing(qml, field) != nullptr; })) << "not shown: " << field.toStdString();
        if (c.tab) {
            // The profile chip's name, from the session.
            EXPECT_TRUE(test::runUntil([&] {
                for (QQuickItem* t : texts(qml))
                    if (t->isVisible() && t->property("text").toString() == kDisplayName) return true;
                return false;
            }));
        }
        qml.saveScreenshot(QStringLiteral("outside-text-%1").arg(c.screen));

        // Every text on the screen is plain: our own strings have no markup either.
        QStringList notPlain;
        // Hidden texts are checked too. A text left at Qt's default format, which guesses from the
        // content, fails here even if its present string has no tags.
        for (QQuickItem* t : texts(qml))
            if (t->property("textFormat").toInt() != 0 /* Text.PlainText */) notPlain << t->property("text").toString().left(60);
        EXPECT_TRUE(notPlain.isEmpty()) << notPlain.join(" | ").toStdString();

        // Markup that is read as markup reaches the tracker from this window; once
        // it has, anything the screen asked for earlier would have arrived too.
        // (Its own address each time: loaded images are shared between windows.)
        const size_t before = tracker.requestCount();
        const QString probePath = QStringLiteral("/probe-%1.png").arg(c.screen);
        // Built on the window's own engine, so the probe loads images the way the screen would.
        QQmlComponent control(&qml.engine());
        control.setData(QStringLiteral("import QtQuick\nText { textFormat: Text.RichText; text: '<img src=\"%1\">' }")
                            .arg(tracker.url(probePath))
                            .toUtf8(),
                        QUrl());
        // create() hands the object to the caller, and setParentItem() below sets the visual
        // parent without taking ownership. Declared after the window, the probe is destroyed
        // before it.
        std::unique_ptr<QQuickItem> probe(qobject_cast<QQuickItem*>(control.create()));
        ASSERT_TRUE(probe) << control.errorString().toStdString();
        probe->setParentItem(qml.root());
        qml.grab();
        ASSERT_TRUE(test::runUntil([&] { return tracker.requestCount() > before; })) << "the probe loaded nothing";
        QStringList asked;
        const auto requests = tracker.requests();
        // Leaves out the probe's own request; what remains was asked for by the screen.
        for (size_t i = caseStart; i < requests.size(); ++i)
            if (!requests[i].path.starts_with("/probe-")) asked << QString::fromStdString(requests[i].path);
        EXPECT_TRUE(asked.isEmpty()) << "fetched: " << asked.join(' ').toStdString();
    }
}

// "<b>Олена</b> Коваль" in the session is the name, tags and all, on one line
// above the e-mail.
TEST_F(OutsideTextTest, TheProfileChipShowsTheNameLiterally) {
    writeOutsideFiles();
    auto container = makeContainer();
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("ShellScaffold {}"));
    QQuickItem* chip = nullptr;
    // The item may not exist yet, so the pointer is looked up again on each pass and tested before
    // use.
    ASSERT_TRUE(test::runUntil([&] { return (chip = qml.item("profileChip")) && chip->isVisible(); }));
    QQuickItem *name = nullptr, *email = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        for (QQuickItem* t : chip->findChildren<QQuickItem*>()) {
            if (!t->inherits("QQuickText")) continue;
            if (t->property("text").toString() == kDisplayName) name = t;
            if (t->property("text").toString() == "olena@example.test") email = t;
        }
        return name && email;
    }));
    // Renders a frame first, so the sizes and positions below come from a finished layout.
    qml.grab();
    qml.saveScreenshot("outside-text-profile-chip");
    // Measures the whole string, tags included, in the item's own font. Read as markup, the text
    // would lose the width of the tag characters and miss the two-pixel allowance.
    const QFontMetricsF metrics(name->property("font").value<QFont>());
    EXPECT_NEAR(name->implicitWidth(), metrics.horizontalAdvance(kDisplayName), 2.0)
        << "the width of the tags as characters, not of bold text";
    EXPECT_LE(name->mapToScene({0, name->height()}).y(), email->mapToScene({0, 0}).y() + 0.5)
        << "the name does not run into the e-mail";
    EXPECT_LT(name->height(), 40);
}

// A name as long as a catalog makes it stays on its Library card, cut short,
// with the update chip and the launch button beside it.
TEST_F(OutsideTextTest, ALongNameStaysOnItsLibraryCard) {
    writeOutsideFiles();
    auto container = makeContainer();
    container->notifier(selectedTabProvider).setState(ShellTab::library);
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("ShellScaffold {}"));
    QQuickItem* row = nullptr;
    QQuickItem* name = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        // value(0) gives null for an empty list, so a pass made before the rows exist just fails
        // and is tried again.
        row = qml.items("libraryRow").value(0);
        for (QQuickItem* t : row ? row->findChildren<QQuickItem*>() : QList<QQuickItem*>())
            if (t->inherits("QQuickText") && t->property("text").toString().contains("/name.png")) name = t;
        return name && qml.item("updateChip");
    }));
    qml.grab();
    // Both helpers map into the row's coordinates, because the three items can have different
    // parents and their own x values would not compare.
    const auto right = [&](QQuickItem* item) { return item->mapToItem(row, {item->width(), 0}).x(); };
    const auto left = [&](QQuickItem* item) { return item->mapToItem(row, {0, 0}).x(); };
    EXPECT_TRUE(name->property("truncated").toBool()) << "the name is cut short";
    // Together the three checks fix the order from left to right: name, update chip, launch
    // button, edge of the row.
    EXPECT_LE(right(name), left(qml.item("updateChip")));
    EXPECT_LE(right(qml.item("updateChip")), left(qml.items("launchButton").value(0)));
    EXPECT_LE(right(qml.items("launchButton").value(0)), row->width());
}

}  // namespace
