#include <gtest/gtest.h>

#include <QtQuickTest/quicktest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QQmlEngine>
#include <QTest>

#include "app/native_services.h"
#include "app/navigation.h"
#include "core/auth/session_store.h"
#include "core/catalog/catalog_refresher.h"
#include "core/catalog/catalog_repository.h"
#include "core/download/download_manager.h"
#include "core/installer/install_controller.h"
#include "core/launcher/app_launcher.h"
#include "core/storage/installed_apps_store.h"
#include "core/storage/preference_store.h"
#include "core/storage/shared_store.h"
#include "theme/app_theme.h"
#include "core/theme/theme_mode.h"
#include "core/updates/pending_updates.h"
#include "features/app_detail/app_detail_model.h"
#include "features/library/library_model.h"
#include "features/shell/shell_model.h"
#include "support/http_server.h"
#include "ui/announcement.h"
#include "ui/format.h"
#include "support/qml_harness.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

const std::string kProgram = "#!/bin/sh\nexit 0\n";

PlatformRelease release(const QString& version, int64_t size = 48'234'567) {
    PlatformRelease r;
    r.version = version;
    r.releaseDate = DateTime::utc(2025, 3, 7);
    r.minOsVersion = "glibc 2.31";
    r.sizeBytes = size;
    r.installerKind = InstallerKind::appimage;
    r.installedAppPath = "~/apps/Writer.AppImage";
    return r;
}

// ---------------------------------------------------------------------------
// The rules of the detail page and the Library, as tables.

TEST(AppDetailModel, TheActionAreaOfEveryState) {
    const PlatformRelease r = release("1.4.0");
    struct Case {
        InstallState state;
        bool hasWeb;
        CtaView::Kind kind;
        const char* primary;
        const char* secondary;
        const char* status;
    };
    const Case cases[] = {
        {InstallIdle{true, "1.3.0", true}, false, CtaView::Kind::UpdateAvailable, "Оновити · 46 MB", "Запустити поточну", ""},
        {InstallIdle{true, "1.4.0", false}, true, CtaView::Kind::Installed, "Запустити", "Видалити", ""},
        {InstallIdle{true, std::nullopt, false}, false, CtaView::Kind::Installed, "Запустити", "Видалити", ""},
        {InstallIdle{false, std::nullopt, false}, true, CtaView::Kind::NotInstalled, "Встановити · 46 MB", "Відкрити у вебі", ""},
        {InstallIdle{false, "1.0.0", false}, false, CtaView::Kind::NotInstalled, "Встановити · 46 MB", "", ""},
        {InstallInstalling{}, false, CtaView::Kind::Installing, "", "", "Встановлюю…"},
        {InstallSuccess{}, false, CtaView::Kind::Success, "", "", "Встановлено успішно."},
        {InstallHandedOff{"Інсталер відкрито."}, false, CtaView::Kind::HandedOff, "", "Видалити", "Інсталер відкрито."},
        {InstallFailure{"Завантаження скасоване."}, true, CtaView::Kind::Failure, "", "", "Завантаження скасоване."},
        // A start that failed: told, with the buttons to try again or remove.
        {InstallIdle{true, "1.4.0", false, "Writer не запустився: no display", "no display"}, false,
         CtaView::Kind::Installed, "Запустити", "Видалити", "Writer не запустився: no display"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.state).toStdString());
        const CtaView v = AppDetailModel::ctaFor(c.state, r, c.hasWeb);
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.primaryText, c.primary);
        EXPECT_EQ(v.secondaryText, c.secondary);
        EXPECT_EQ(v.statusText, c.status);
        EXPECT_EQ(v.statusIsError, c.kind == CtaView::Kind::Failure || !v.statusText.isEmpty() && v.kind == CtaView::Kind::Installed);
    }
    EXPECT_EQ(AppDetailModel::ctaFor(InstallIdle{true, "1.3.0", true}, r, false).updateNotice,
              "Доступне оновлення: v1.3.0 → v1.4.0");
    EXPECT_EQ(AppDetailModel::ctaFor(InstallIdle{true, "1.0.0", false}, r, false).installedLine,
              "Встановлено · v1.4.0");  // the catalog's version, not the recorded one
}

TEST(AppDetailModel, ProgressWithAndWithoutAnAnnouncedLength) {
    const PlatformRelease r = release("1.4.0");
    const CtaView known = AppDetailModel::ctaFor(InstallDownloading{{1'048'576, 4'194'304, 2'500'000}}, r, false);
    EXPECT_DOUBLE_EQ(known.progress, 0.25);
    EXPECT_EQ(known.bytesLine, "1.0 MB / 4.0 MB");
    EXPECT_EQ(known.speedLine, formatSpeed(2'500'000));
    const CtaView unknown = AppDetailModel::ctaFor(InstallDownloading{{5'000, -1, 0}}, r, false);
    EXPECT_EQ(unknown.progress, 0.0);
    EXPECT_EQ(unknown.bytesLine, "4.9 KB / 0 B");
    EXPECT_EQ(unknown.retryLine, "");
    const CtaView waiting = AppDetailModel::ctaFor(InstallDownloading{{5'000, 10'000, 0, true}}, r, false);
    EXPECT_EQ(waiting.retryLine, "Зʼєднання втрачено, пробую ще раз…");
    EXPECT_EQ(waiting.bytesLine, "4.9 KB / 9.8 KB") << "the count does not go back while it waits";
}

// A download's progress is said at each quarter it reaches, three times at most.
TEST(AppDetailModel, ProgressSaidAtEachQuarter) {
    const std::pair<double, const char*> cases[] = {
        {0.0, ""}, {0.249, ""}, {0.25, "Завантажено 25 відсотків"}, {0.5, "Завантажено 50 відсотків"},
        {0.74, "Завантажено 50 відсотків"}, {0.75, "Завантажено 75 відсотків"}, {0.99, "Завантажено 75 відсотків"},
        {1.0, ""}, {-1.0, ""}, {2.0, ""},
    };
    for (const auto& [progress, said] : cases)
        EXPECT_EQ(AppDetailModel::progressAnnouncementFor(progress), said) << progress;
    const CtaView half = AppDetailModel::ctaFor(InstallDownloading{{2'097'152, 4'194'304, 0}}, release("1.4.0"), false);
    EXPECT_EQ(half.progressAnnouncement, "Завантажено 50 відсотків");
}

// The speed figure covers the last few seconds: steady, it is the rate; once
// nothing arrives for the whole window it falls to nothing ("—").
TEST(RecentSpeed, TheLastSecondsOnly) {
    RecentSpeed speed;
    EXPECT_EQ(speed.at(0), 0) << "nothing yet";
    for (int64_t t = 0; t <= 5000; t += 100) speed.add(t * 1000, t);  // 1 MB/s for five seconds
    EXPECT_DOUBLE_EQ(speed.at(5000), 1'000'000);
    EXPECT_DOUBLE_EQ(speed.at(6500), 500'000) << "half of the window without a byte";
    EXPECT_EQ(speed.at(8000), 0) << "a whole window without a byte";
    EXPECT_EQ(formatSpeed(speed.at(8000)), "—");
    speed.add(5'100'000, 8100);  // it moves again
    EXPECT_GT(speed.at(8100), 0);
}

TEST(AppDetailModel, TheFactsGrid) {
    AppEntry app;
    app.id = "writer";
    app.categories = {"Письмо", "Редактор"};
    app.platforms = {{"macos", release("1.4.0")}, {"linux", release("1.4.0")}};
    app.homepage = "";
    const auto items = AppDetailModel::metaItems(app, OsFamily::linux, release("1.4.0"));
    const QList<std::pair<QString, QString>> expected{
        {"Платформи", "macOS · Linux"}, {"Версія", "v1.4.0 (2025-03-07)"}, {"Розмір", "46.0 MB"},
        {"Мін. Linux", "glibc 2.31"},   {"Категорії", "Письмо · Редактор"}, {"Сторінка", ""}};
    EXPECT_EQ(items, expected);

    AppEntry web;
    web.tags = {"браузер"};
    const QList<std::pair<QString, QString>> webOnly{{"Платформи", "—"}, {"Категорії", ""}, {"Теги", "браузер"}};
    EXPECT_EQ(AppDetailModel::metaItems(web, OsFamily::unknown, std::nullopt), webOnly);
    EXPECT_EQ(AppDetailModel::metaItems(app, OsFamily::unknown, release("1.4.0"))[3].first, "Мін. unknown");
}

// While a rollback is offered the row and the page agree on what is installed,
// and the newer version is reached one way only.
TEST(LibraryModel, TheInstalledVersionWhereARollbackExists) {
    LibraryEntry entry{AppEntry{}, release("2.5.0"), true};
    entry.app.tagline = "Тихий редактор";
    entry.recordedVersion = "2.4.1";
    EXPECT_EQ(LibraryModel::subtitleFor(entry), "v2.5.0 · Тихий редактор") << "nothing kept: the catalog's version";
    entry.previousVersion = "2.5.0";  // rolled back from 2.5.0
    EXPECT_EQ(LibraryModel::subtitleFor(entry), "v2.4.1 · Тихий редактор");

    const PlatformRelease r = release("2.5.0");
    InstallIdle rolledBack{true, "2.4.1", true};
    rolledBack.previousVersion = "2.5.0";
    EXPECT_EQ(AppDetailModel::ctaFor(rolledBack, r, false).primaryText, "Оновити · 46 MB");
    EXPECT_EQ(AppDetailModel::ctaFor(rolledBack, r, false).rollbackText, "") << "the update is the way back";
    InstallIdle updated{true, "2.5.0", false};
    updated.previousVersion = "2.4.1";
    EXPECT_EQ(AppDetailModel::ctaFor(updated, r, false).rollbackText, "Повернути v2.4.1");
    InstallIdle olderKept{true, "2.4.1", true};
    olderKept.previousVersion = "2.3.0";  // an update offered, and an older version kept
    EXPECT_EQ(AppDetailModel::ctaFor(olderKept, r, false).rollbackText, "Повернути v2.3.0");
}

TEST(LibraryModel, WhatUpdateAllCameToInOneSentenceEach) {
    EXPECT_EQ(LibraryModel::updateResultFor({"Writer", "Notes"}, {}), "Оновлено: Writer, Notes.");
    EXPECT_EQ(LibraryModel::updateResultFor({"Writer"}, {{"Notes", "Помилка завантаження: сервер відповів кодом 404 (Not Found)"}}),
              "Оновлено: Writer. Не вдалося оновити Notes: Помилка завантаження: сервер відповів кодом 404 (Not Found)");
    EXPECT_EQ(LibraryModel::updateResultFor({}, {{"Notes", "Завантаження скасоване."}}),
              "Не вдалося оновити Notes: Завантаження скасоване.");
}

TEST(LibraryModel, CountedPhrases) {
    for (int n : {1, 21, 101}) EXPECT_EQ(LibraryModel::updatesPhrase(n), "оновлення доступне") << n;
    for (int n : {2, 3, 4, 22}) EXPECT_EQ(LibraryModel::updatesPhrase(n), "оновлення доступні") << n;
    for (int n : {5, 11, 12, 14, 111}) EXPECT_EQ(LibraryModel::updatesPhrase(n), "оновлень доступно") << n;
    EXPECT_EQ(LibraryModel::headingFor(0, 3), "БІБЛІОТЕКА · 0 З 3");
}

// ---------------------------------------------------------------------------
// Real screens over a catalog of the test's own, a real server and real files.

class InstallScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        SystemAppearance::instance().setOverride(false);
        server.get("/v1.json", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(catalogText(), "application/json");
        });
        server.get(R"(/artefacts/(\w+)-([\d.]+))", [this](const httplib::Request& req, httplib::Response& res) {
            ++requests;
            if (missing) {
                res.status = 404;
                return;
            }
            if (notesAfterWriterStarted && req.matches[1] == "notes") {
                // Half now, the rest once Writer has started: Notes is still
                // being written while Writer's start is watched.
                const std::string body = program;
                const QString started = home.path() + "/apps/Writer.AppImage.started";
                res.set_content_provider(body.size(), "application/octet-stream",
                                         [body, started](size_t offset, size_t, httplib::DataSink& sink) {
                                             if (offset == 0) return sink.write(body.data(), body.size() / 2);
                                             for (int i = 0; i < 3000 && !QFileInfo::exists(started); ++i)
                                                 std::this_thread::sleep_for(10ms);
                                             return sink.write(body.data() + offset, body.size() - offset);
                                         });
                return;
            }
            if (slow) {
                // Trickles until the client goes away; counts how many run at once.
                const int now = ++active;
                int seen = maxActive.load();
                while (now > seen && !maxActive.compare_exchange_weak(seen, now)) {}
                res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
                    for (int i = 0; i < 3000 && paused; ++i) std::this_thread::sleep_for(10ms);
                    std::this_thread::sleep_for(20ms);
                    const bool ok = sink.write(std::string(8192, 'x').data(), 8192);
                    if (!ok) --active;
                    return ok;
                });
                return;
            }
            res.set_content(program, "application/octet-stream");
        });
        server.start();
    }
    void TearDown() override { SystemAppearance::instance().setOverride(std::nullopt); }

    std::string catalogText() {
        Json apps = Json::array();
        const std::tuple<const char*, const char*, std::string> entries[] = {{"writer", "Writer", writerVersion},
                                                                             {"notes", "Notes", notesVersion}};
        for (const auto& [id, name, version] : entries) {
            Json linux = {{"version", version},
                          {"releaseDate", "2025-03-07"},
                          {"minOsVersion", "glibc 2.31"},
                          {"sizeBytes", 48234567},
                          {"downloadUrl", server.url(QString("/artefacts/%1-%2").arg(QString::fromLatin1(id), QString::fromStdString(version))).toStdString()},
                          {"sha256", test::sha256Hex(program).toStdString()},
                          {"installerKind", "appimage"},
                          {"installedAppPath", std::string("~/apps/") + name + ".AppImage"},
                          {"launchExecutable", std::string("~/apps/") + name + ".AppImage"},
                          {"changelog", std::string(id) == "writer"
                                            ? Json::array({"Швидший експорт", "Темна тема для нотаток на полях"})
                                            : Json::array({"Виправлення"})}};
            apps.push_back({{"id", id},
                            {"name", name},
                            {"tagline", std::string(name) + " — тихий редактор для довгих текстів"},
                            {"shortDescription", "s"},
                            {"longDescription", "Розділи, нотатки на полях, щоденна ціль слів і режим тиші, коли лишається тільки текст."},
                            {"categories", Json::array({std::string(id) == "writer" ? "Письмо" : "Планування"})},
                            {"iconAsset", "assets/icons/none.png"},
                            {"accentColor", std::string(id) == "writer" ? "#B4532A" : "#2F6B5B"},
                            {"webUrl", std::string("https://") + id + ".example"},
                            {"homepage", std::string("https://example/") + id},
                            {"platforms", {{"macos", linux}, {"linux", linux}}}});
        }
        apps.push_back({{"id", "journal"},
                        {"name", "Journal"},
                        {"tagline", "Щоденник у браузері"},
                        {"shortDescription", "s"},
                        {"longDescription", "Рахує слова й хвилини."},
                        {"categories", Json::array({"Звички"})},
                        {"iconAsset", ""},
                        {"accentColor", "#3D5A80"},
                        {"webUrl", "https://journal.example"},
                        {"platforms", Json::object()}});
        return Json{{"schemaVersion", 1},
                    {"updatedAt", "2025-03-07T09:00:00Z"},
                    {"publisher", {{"id", "studio"}, {"name", "Test Studio"}}},
                    {"apps", apps},
                    {"upcoming", Json::array()}}
            .dump();
    }

    std::shared_ptr<ProviderContainer> makeContainer() {
        shared = test::await(SharedStore::open());
        const QString cache = tmp.filePath("cache");
        QDir().mkpath(cache);
        const QString base = tmp.filePath("downloads");
        DownloadFolders folders{[base]() -> std::optional<QString> { return base; }, [base] { return base; },
                                [base] { return base; }};
        return test::hubContainer(
            {shared, preferences, server.url("/v1.json"), cache},
            {
                urlOpenerProvider.overrideWithValue(opener),
                osDetectorProvider.overrideWithValue(std::make_shared<const test::FixedOs>(OsFamily::linux)),
                downloadManagerProvider.overrideWithValue(std::make_shared<DownloadManager>(folders)),
            });
    }
    // An app on disk, recorded at a version.
    void installed(const QString& name, const QString& id, std::optional<QString> recorded) {
        QDir().mkpath(home.path() + "/apps");
        test::writeFile(home.path() + "/apps/" + name + ".AppImage", "program");
        if (recorded)
            test::await(InstalledAppsStore(preferences)
                            .markInstalled(id, *recorded, test::fileRecordOf(home.path() + "/apps/" + name + ".AppImage")));
    }
    void signIn() {
        test::await(SessionStore(shared).write(UserSession::fromJsonText(
            R"({"accessToken":"t","accessTokenExpiresAt":"2099-12-14T13:00:00Z","issuedAt":"2026-12-14T12:00:00Z",)"
            R"("profile":{"id":"u","email":"olena@example.test","displayName":"Олена Коваль"}})")));
    }
    // Waits until the page stack has finished moving.
    static void settled(test::QmlHarness& qml) {
        ASSERT_TRUE(test::runUntil([&] { return !qml.item("pages")->property("busy").toBool(); }));
    }
    // The Discover card of an app, once the grid has placed the cards (until
    // then they overlap and a click lands on the top one).
    static QQuickItem* card(test::QmlHarness& qml, const QString& appId) {
        EXPECT_TRUE(test::runUntil([&] {
            QSet<qreal> xs;
            for (QQuickItem* item : qml.items("appCard")) xs.insert(item->mapToScene(QPointF(0, 0)).x());
            return xs.size() > 1;
        }));
        for (QQuickItem* item : qml.items("appCard")) {
            if (item->property("appId").toString() == appId) return item;
        }
        return nullptr;
    }
    Navigation& navigation(test::QmlHarness& qml) {
        return *qml.engine().singletonInstance<Navigation*>(qmlTypeId("Ostrel", 1, 0, "Navigation"));
    }

    test::TempHome home;
    QTemporaryDir tmp;
    std::shared_ptr<PreferenceStore> preferences = std::make_shared<InMemoryPreferenceStore>();
    std::shared_ptr<test::RecordingOpener> opener = std::make_shared<test::RecordingOpener>();
    std::shared_ptr<SharedStore> shared;
    std::string writerVersion = "1.4.0";
    std::string notesVersion = "2.0.0";
    // What every artefact holds: a program that ends at once.
    std::string program = kProgram;
    std::atomic<bool> slow = false;
    std::atomic<bool> notesAfterWriterStarted = false;
    std::atomic<bool> paused = false;  // a slow answer sends nothing meanwhile
    std::atomic<bool> missing = false;
    std::atomic<int> requests = 0, active = 0, maxActive = 0;
    test::HttpServer server;
};

TEST_F(InstallScreensTest, TheDetailPageFollowsARealInstallation) {
    auto container = makeContainer();
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load(R"(AppDetailScreen { appId: "writer" })"));
    auto* detail = qobject_cast<AppDetailModel*>(qml.find("appDetailModel"));
    ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::NotInstalled; }));
    EXPECT_EQ(qml.item("primaryButton")->property("text").toString(), "Встановити · 46 MB");
    EXPECT_EQ(detail->meta()->get(1).value("value"), "v1.4.0 (2025-03-07)");
    qml.saveLightAndDark("detail-not-installed");

    test::click(qml.item("secondaryButton"));  // "Відкрити у вебі"
    ASSERT_TRUE(test::runUntil([&] { return opener->opened.size() == 1; }));
    EXPECT_EQ(opener->opened[0], QUrl("https://writer.example"));

    test::click(qml.item("primaryButton"));
    ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::Installed; }));
    EXPECT_TRUE(QFileInfo(home.path() + "/apps/Writer.AppImage").isExecutable());
    EXPECT_EQ(qml.item("installedLine")->property("text").toString(), "Встановлено · v1.4.0");
    qml.saveLightAndDark("detail-installed");

    test::click(qml.item("secondaryButton"));  // "Видалити"
    ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::NotInstalled; }));
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/apps/Writer.AppImage"));
}

// What a screen reader is given: names and descriptions in words, the
// visible text as it was, and the page's facts reachable by Tab.
TEST_F(InstallScreensTest, AScreenReaderHearsWordsAndReachesThePagesFacts) {
    installed("Writer", "writer", "1.3.0");
    auto container = makeContainer();
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load(R"(AppDetailScreen { appId: "writer" })"));
    auto* detail = qobject_cast<AppDetailModel*>(qml.find("appDetailModel"));
    ASSERT_TRUE(
        test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::UpdateAvailable; }));
    const auto said = [](QQuickItem* item) {
        QAccessibleInterface* a = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
        return a ? std::pair{a->text(QAccessible::Name), a->text(QAccessible::Description)}
                 : std::pair<QString, QString>{};
    };
    QStringList facts;
    for (QQuickItem* fact : qml.items("metaFact")) {
        EXPECT_TRUE(fact->activeFocusOnTab()) << said(fact).first.toStdString();
        facts << said(fact).first;
    }
    EXPECT_EQ(facts, (QStringList{"Платформи: macOS, Linux", "Версія: v1.4.0 (7 березня 2025 року)",
                                  "Розмір: 46 мегабайтів", "Мін. Linux: glibc 2.31",
                                  "Категорії: Письмо", "Сторінка: https://example/writer"}))
        << facts.join(" | ").toStdString();
    EXPECT_TRUE(qml.item("longDescription")->activeFocusOnTab());
    qml.items("metaFact")[2]->forceActiveFocus(Qt::TabFocusReason);
    qml.saveLightAndDark("detail-fact-focused");
    const std::tuple<const char*, QString, QString> shown[] = {
        {"primaryButton", "Оновити · 46 MB", "Оновити, 46 мегабайтів"},
        {"updateNotice", "", ""},
    };
    for (const auto& [name, visible, spoken] : shown) {
        if (visible.isEmpty()) continue;
        EXPECT_EQ(qml.item(name)->property("text").toString(), visible) << name;
        EXPECT_EQ(said(qml.item(name)).first, spoken) << name;
    }
    QQuickItem* notice = nullptr;
    for (QQuickItem* child : qml.item("updateNotice")->childItems().first()->childItems())
        if (child->property("text").toString().startsWith("Доступне")) notice = child;
    EXPECT_EQ(said(notice).first, "Доступне оновлення: з 1.3.0 до 1.4.0");

    missing = true;
    test::click(qml.item("primaryButton"));
    ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::Failure; }));
    EXPECT_EQ(said(qml.item("statusText")).first,
              "Помилка завантаження: сервер відповів кодом 404, не знайдено");
    EXPECT_EQ(said(qml.item("detailsButton")),
              std::pair(QString("Деталі"),
                        QString("Показати технічні деталі й скопіювати їх у буфер обміну")));
    test::expectAccessible(qml.window());
}

// A user's folder where the catalog puts an app: the window never shows the
// app as installed, installing there is refused, and the folder stays whole.
TEST_F(InstallScreensTest, AUsersFolderAtAnAppsPlaceIsNeverShownInstalled) {
    QDir().mkpath(home.path() + "/apps/Writer.AppImage");
    test::writeFile(home.path() + "/apps/Writer.AppImage/chapter1.txt", "Розділ перший");
    auto container = makeContainer();
    signIn();
    container->notifier(selectedTabProvider).setState(ShellTab::library);
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("ShellScaffold {}"));
    auto* library = qobject_cast<LibraryModel*>(qml.find("libraryModel"));
    ASSERT_TRUE(test::runUntil([&] { return library->state() == LibraryModel::State::Ready; }));
    EXPECT_TRUE(library->empty());

    navigation(qml).push("appDetail", "writer");
    ASSERT_TRUE(test::runUntil([&] { return qml.find("appDetailModel") != nullptr; }));
    settled(qml);
    auto* detail = qobject_cast<AppDetailModel*>(qml.find("appDetailModel"));
    ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::NotInstalled; }));
    test::click(qml.item("primaryButton"));
    ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::Failure; }));
    EXPECT_EQ(test::readFile(home.path() + "/apps/Writer.AppImage/chapter1.txt"), "Розділ перший");
    EXPECT_TRUE(container->read(installedAppsStoreProvider)->readAll().isEmpty());
}

TEST_F(InstallScreensTest, AnUpdateOffersItselfAndAFailureShowsInRed) {
    installed("Writer", "writer", "1.3.0");
    auto container = makeContainer();
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load(R"(AppDetailScreen { appId: "writer" })"));
    auto* detail = qobject_cast<AppDetailModel*>(qml.find("appDetailModel"));
    ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::UpdateAvailable; }));
    EXPECT_TRUE(qml.item("updateNotice")->isVisible());
    EXPECT_EQ(detail->updateNotice(), "Доступне оновлення: v1.3.0 → v1.4.0");
    EXPECT_EQ(qml.item("primaryButton")->property("text").toString(), "Оновити · 46 MB");
    qml.saveLightAndDark("detail-update");

    // The artefact is gone from the server: the failure shows in red, with no button.
    missing = true;
    Speech::instance().clearSaid();
    qml.item("primaryButton")->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&qml.window(), Qt::Key_Space);
    ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::Failure; }));
    EXPECT_EQ(detail->statusText(), "Помилка завантаження: сервер відповів кодом 404 (Not Found)");
    // Said once as it comes; the keyboard on the failure's one button, not on "Назад".
    EXPECT_TRUE(test::runUntil([&] { return !Speech::instance().said().isEmpty(); }));
    EXPECT_EQ(Speech::instance().said(), QStringList{"Помилка завантаження: сервер відповів кодом 404, не знайдено"});
    EXPECT_TRUE(test::runUntil([&] { return qml.window().activeFocusItem() == qml.item("detailsButton"); }));
    EXPECT_TRUE(detail->statusIsError());
    EXPECT_FALSE(qml.item("ctaButtons")->isVisible());
    EXPECT_EQ(test::readFile(home.path() + "/apps/Writer.AppImage"), "program") << "the installed version is untouched";

    // "Деталі" shows the technical side and puts it on the clipboard; no address path, no query.
    EXPECT_EQ(detail->detail(), "HTTP 404 Not Found · 127.0.0.1");
    test::click(qml.item("detailsButton"));
    ASSERT_TRUE(test::runUntil([&] { return qml.item("detailText")->isVisible(); }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "Помилка завантаження: сервер відповів кодом 404 (Not Found)\nHTTP 404 Not Found · 127.0.0.1");
    EXPECT_TRUE(test::runUntil([&] { return Speech::instance().said().size() == 2; }));
    EXPECT_EQ(Speech::instance().said().value(1), "HTTP 404 Not Found, 127.0.0.1\n(скопійовано в буфер обміну)");
    qml.saveLightAndDark("detail-failure-details");
}

// After an update the page offers the version it replaced; pressing it brings
// that version back and the update is offered again. The Library row offers
// the same, by its accessible name, and swaps them back.
TEST_F(InstallScreensTest, TheVersionAnUpdateReplacedCanBeBroughtBack) {
    installed("Writer", "writer", "1.3.0");
    auto container = makeContainer();
    signIn();
    {
        test::QmlHarness qml(container);
        ASSERT_TRUE(qml.load(R"(AppDetailScreen { appId: "writer" })"));
        auto* detail = qobject_cast<AppDetailModel*>(qml.find("appDetailModel"));
        ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::UpdateAvailable; }));
        EXPECT_FALSE(qml.item("rollbackButton")->isVisible()) << "nothing kept yet";
        test::click(qml.item("primaryButton"));  // "Оновити · 46 MB"
        ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::Installed; }));
        QQuickItem* rollback = qml.item("rollbackButton");
        ASSERT_TRUE(test::runUntil([&] { return rollback->isVisible(); }));
        EXPECT_EQ(rollback->property("text").toString(), "Повернути v1.3.0");
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(rollback);
        ASSERT_TRUE(spoken);
        EXPECT_EQ(spoken->role(), QAccessible::Button);
        EXPECT_EQ(spoken->text(QAccessible::Name), "Повернути v1.3.0");
        EXPECT_EQ(test::readFile(home.path() + "/apps/Writer.AppImage").toStdString(), kProgram);
        qml.saveLightAndDark("detail-rollback");

        test::click(rollback);
        ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::UpdateAvailable; }));
        EXPECT_EQ(detail->updateNotice(), "Доступне оновлення: v1.3.0 → v1.4.0");
        // One way back to v1.4.0, the update: no "Повернути v1.4.0" beside "Оновити".
        EXPECT_EQ(qml.item("primaryButton")->property("text").toString(), "Оновити · 46 MB");
        EXPECT_EQ(detail->rollbackText(), "");
        EXPECT_FALSE(rollback->isVisible());
        EXPECT_EQ(test::readFile(home.path() + "/apps/Writer.AppImage"), "program");
        EXPECT_EQ(InstalledAppsStore(preferences).readAll().find("writer")->version, "1.3.0");
        qml.saveLightAndDark("detail-rollback-update");
        // The buttons fit at the smallest window.
        qml.window().resize(880, 620);
        ASSERT_TRUE(test::runUntil([&] { return qml.root()->width() == 880; }));
        qml.saveLightAndDark("detail-rollback-update-smallest");
        QQuickItem* last = qml.item("secondaryButton");
        EXPECT_TRUE(test::inSight(last));
        EXPECT_LE(last->mapToScene(QPointF(last->width(), 0)).x(), 880 - 40);
    }

    container->notifier(selectedTabProvider).setState(ShellTab::library);
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("ShellScaffold {}"));
    auto* library = qobject_cast<LibraryModel*>(qml.find("libraryModel"));
    ASSERT_TRUE(test::runUntil([&] { return library->rows()->count() == 1 && qml.item("rollbackButton"); }));
    QQuickItem* rollback = qml.item("rollbackButton");
    ASSERT_TRUE(test::runUntil([&] { return rollback->isVisible(); }));
    EXPECT_EQ(rollback->property("text").toString(), "Повернути v1.4.0");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(rollback)->text(QAccessible::Name), "Повернути v1.4.0 Writer");
    EXPECT_TRUE(qml.item("updateChip")->isVisible());
    // The row tells the version installed now, not the catalog's it offers to go back to.
    EXPECT_TRUE(library->rows()->get(0).value("subtitle").toString().startsWith("v1.3.0 · "))
        << library->rows()->get(0).value("subtitle").toString().toStdString();
    ASSERT_TRUE(QQuickTest::qWaitForPolish(&qml.window()));
    EXPECT_FALSE(qml.item("rowName")->property("truncated").toBool()) << "a short name is cut beside room to spare";
    qml.saveLightAndDark("library-rollback");
    qml.window().resize(880, 620);
    ASSERT_TRUE(test::runUntil([&] { return qml.root()->width() == 880; }));
    // At the smallest window the buttons leave the name and its line their room.
    QQuickItem* row = qml.item("libraryRow");
    EXPECT_TRUE(test::runUntil([&] {
        return !qml.item("rowName")->property("truncated").toBool() && qml.item("rowSubtitle")->width() >= 250;
    })) << "the line is " << qml.item("rowSubtitle")->width() << " wide";
    for (const char* name : {"rollbackButton", "launchButton"}) {
        QQuickItem* button = qml.item(name);
        const QRectF inRow = button->mapRectToItem(row, QRectF(0, 0, button->width(), button->height()));
        EXPECT_TRUE(QRectF(0, 0, row->width(), row->height()).contains(inRow)) << name;
    }
    for (const ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
        test::await(container->notifier(themeModeProvider).set(mode));
        qml.saveScreenshot(QStringLiteral("library-rollback-880-") + (mode == ThemeMode::dark ? "dark" : "light"));
    }

    // By keyboard: Tab reaches the button (the screen check above), Space presses it.
    qml.item("rollbackButton")->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&qml.window(), Qt::Key_Space);
    ASSERT_TRUE(test::runUntil([&] {
        QQuickItem* now = qml.item("rollbackButton");
        return now && now->property("text").toString() == "Повернути v1.3.0";
    }));
    EXPECT_EQ(test::readFile(home.path() + "/apps/Writer.AppImage").toStdString(), kProgram);
    EXPECT_TRUE(test::runUntil([&] { return !library->hasUpdates() && !qml.item("updateChip")->isVisible(); }));
    EXPECT_TRUE(library->rows()->get(0).value("subtitle").toString().startsWith("v1.4.0 · "));
}

TEST_F(InstallScreensTest, LeavingMidDownloadAndComingBackShowsTheSameRunAndCancelWorks) {
    slow = true;
    auto container = makeContainer();
    signIn();
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("ShellScaffold {}"));
    ASSERT_TRUE(test::runUntil([&] { return qml.items("appCard").size() == 3; }));

    test::click(card(qml, "writer"));
    ASSERT_TRUE(test::runUntil([&] { return qml.item("appDetailScreen") && qml.item("appDetailScreen")->isVisible(); }));
    settled(qml);
    EXPECT_FALSE(qml.item("sidebar")->isEnabled()) << "the page covers the whole window";
    auto* detail = qobject_cast<AppDetailModel*>(qml.find("appDetailModel"));
    ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::NotInstalled; }))
        << int(detail->cta());
    test::click(qml.item("primaryButton"));
    ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::Downloading; }));
    ASSERT_TRUE(test::runUntil([&] { return detail->bytesLine().startsWith("16.0 KB") || detail->bytesLine().contains("KB /"); }));
    qml.saveLightAndDark("detail-downloading");

    // Back to Discover (Escape), then the same card again.
    EXPECT_EQ(qml.window().activeFocusItem(), qml.item("cancelButton")) << "the keyboard follows the action area";
    QTest::keyClick(&qml.window(), Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([&] { return !qml.item("appDetailScreen"); }));
    test::click(card(qml, "writer"));
    ASSERT_TRUE(test::runUntil([&] { return qml.find("appDetailModel") != nullptr; }));
    settled(qml);
    detail = qobject_cast<AppDetailModel*>(qml.find("appDetailModel"));
    ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::Downloading; }));
    EXPECT_TRUE(qml.item("progressBlock")->isVisible());
    EXPECT_EQ(requests.load(), 1) << "one download, not two";

    test::click(qml.item("cancelButton"));
    ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::Failure; }));
    EXPECT_EQ(qml.item("statusText")->property("text").toString(), "Завантаження скасоване.");
    qml.saveLightAndDark("detail-failure");

    test::click(qml.item("backButton"));
    ASSERT_TRUE(test::runUntil([&] { return !qml.item("appDetailScreen"); }));
    EXPECT_TRUE(qml.item("sidebar")->isEnabled());

    // The card kept the controller; opening the page again offers the install anew.
    test::click(card(qml, "writer"));
    ASSERT_TRUE(test::runUntil([&] { return qml.find("appDetailModel") != nullptr; }));
    settled(qml);
    detail = qobject_cast<AppDetailModel*>(qml.find("appDetailModel"));
    EXPECT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::NotInstalled; }))
        << int(detail->cta());
}

// A download that stalls does not look healthy: its speed falls to "—" once
// nothing has come for a few seconds, and comes back when bytes do.
TEST_F(InstallScreensTest, AStalledDownloadShowsNoSpeed) {
    slow = true;
    auto container = makeContainer();
    test::QmlHarness qml(container, QSize(880, 620));
    ASSERT_TRUE(qml.load(R"(AppDetailScreen { appId: "writer" })"));
    auto* detail = qobject_cast<AppDetailModel*>(qml.find("appDetailModel"));
    std::atomic<int64_t> ahead = 0;  // how far the page's clock runs ahead of the real one
    detail->setClock([&] { return QDateTime::currentMSecsSinceEpoch() + ahead.load(); });
    ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::NotInstalled; }));
    test::click(qml.item("primaryButton"));
    ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::Downloading && detail->speedLine() != "—"; }));
    EXPECT_TRUE(detail->speedLine().endsWith("/s")) << detail->speedLine().toStdString();

    paused = true;
    const QString stalledAt = detail->bytesLine();
    ahead = RecentSpeed::kWindowMs + 1000;  // a whole window later, no byte has come
    // Bytes already on their way may land first; then the window passes.
    ASSERT_TRUE(test::runUntil([&] { return detail->speedLine() == "—"; }, 15s)) << detail->speedLine().toStdString();
    EXPECT_EQ(qml.item("speedLine")->property("text").toString(), "—");
    qml.saveLightAndDark("detail-stalled-880");
    qml.window().resize(1180, 760);
    qml.saveLightAndDark("detail-stalled-1180");

    paused = false;
    EXPECT_TRUE(test::runUntil([&] { return detail->speedLine() != "—" && detail->bytesLine() != stalledAt; }));
    detail->cancel();
    ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::Failure; }));
}

TEST_F(InstallScreensTest, AnAppWithoutAReleaseHereHasNoController) {
    auto container = makeContainer();
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load(R"(AppDetailScreen { appId: "journal" })"));
    auto* detail = qobject_cast<AppDetailModel*>(qml.find("appDetailModel"));
    ASSERT_TRUE(test::runUntil([&] { return detail->found(); }));
    EXPECT_EQ(detail->cta(), AppDetailModel::Cta::WebOnly);
    EXPECT_TRUE(qml.item("webOnlyBlock")->isVisible());
    EXPECT_EQ(detail->meta()->count(), 2);  // platforms and categories
    const Catalog catalog = test::await(container->future(catalogProvider));
    EXPECT_FALSE(container->exists(installControllerProvider(catalog.apps[2])));
    qml.saveLightAndDark("detail-web-only");
}

TEST_F(InstallScreensTest, TheLibraryListsWhatIsOnDiskAndUpdatesEverythingAtOnce) {
    installed("Writer", "writer", "1.3.0");
    installed("Notes", "notes", "1.9.0");
    slow = true;
    auto container = makeContainer();
    signIn();
    container->notifier(selectedTabProvider).setState(ShellTab::library);
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("ShellScaffold {}"));
    auto* library = qobject_cast<LibraryModel*>(qml.find("libraryModel"));
    ASSERT_TRUE(library);
    ASSERT_TRUE(test::runUntil([&] { return library->hasUpdates() && library->rows()->count() == 2; }));
    EXPECT_EQ(library->heading(), "БІБЛІОТЕКА · 2 З 3");
    EXPECT_EQ(library->updatesTitle(), "2 оновлення доступні");
    EXPECT_EQ(library->updateLines(), (QStringList{"Writer: v1.3.0 → v1.4.0", "Notes: v1.9.0 → v2.0.0"}));
    EXPECT_EQ(library->changelogHeading(), "У Writer v1.4.0:");
    EXPECT_EQ(library->changelog(), (QStringList{"Швидший експорт", "Темна тема для нотаток на полях"}));
    EXPECT_EQ(qml.item("nav2")->property("count").toInt(), 2);
    // What a screen reader hears: the tab with its count, the row by its app, the button by its label.
    const auto spoken = [](QQuickItem* item) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(item);
        return a ? std::pair{a->role(), a->text(QAccessible::Name)} : std::pair{QAccessible::NoRole, QString()};
    };
    EXPECT_EQ(spoken(qml.item("nav2")),
              std::pair(QAccessible::PageTab, QString("Бібліотека, 2 оновлення")));
    EXPECT_EQ(spoken(qml.items("libraryRow")[0]), std::pair(QAccessible::Button, QString("Writer, є оновлення")));
    EXPECT_EQ(spoken(qml.item("updateAllButton")), std::pair(QAccessible::Button, QString("Оновити все")));
    // What each update does, and each row's version line, in words.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(qml.item("updateAllButton"))
                  ->text(QAccessible::Description),
              "Writer: з 1.3.0 до 1.4.0. Notes: з 1.9.0 до 2.0.0");
    EXPECT_EQ(qml.items("libraryRow")[0]->property("subtitle").toString().section(" · ", 0, 0),
              "v1.4.0");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(qml.items("libraryRow")[0])
                  ->text(QAccessible::Description),
              "Оновлення з 1.3.0 до 1.4.0. " +
                  qml.items("libraryRow")[0]->property("subtitle").toString().section(" · ", 1));
    EXPECT_EQ(qml.items("updateChip").size(), 2);
    // The panel's row has the upgrade picture, its button the download one.
    EXPECT_EQ(qml.item("updatesIcon")->property("name").toString(), "upgrade");
    EXPECT_EQ(qml.item("updateAllIcon")->property("name").toString(), "file_download");
    qml.saveLightAndDark("library-updates");

    test::click(qml.item("updateAllButton"));
    ASSERT_TRUE(test::runUntil([&] { return maxActive.load() == 2; })) << "both downloads run side by side";

    // A row opens the detail page, which shows the running update.
    test::click(qml.items("libraryRow")[0]);
    ASSERT_TRUE(test::runUntil([&] { return qml.find("appDetailModel") != nullptr; }));
    settled(qml);
    auto* detail = qobject_cast<AppDetailModel*>(qml.find("appDetailModel"));
    ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::Downloading; }));
    detail->cancel();
    navigation(qml).pop();
    settled(qml);
    // Closing the page gives the focus back to the row that opened it.
    EXPECT_TRUE(qml.items("libraryRow")[0]->hasActiveFocus());

    // By keyboard too: Enter on the second row, Escape back to it.
    qml.items("libraryRow")[1]->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&qml.window(), Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return qml.find("appDetailModel") != nullptr; }));
    settled(qml);
    EXPECT_FALSE(qml.items("libraryRow")[1]->hasActiveFocus());
    QTest::keyClick(&qml.window(), Qt::Key_Escape);
    settled(qml);
    ASSERT_TRUE(test::runUntil([&] { return qml.find("appDetailModel") == nullptr; }));
    EXPECT_TRUE(qml.items("libraryRow")[1]->hasActiveFocus());
}

// On Discover the name tells installed apps apart: at every window size it is
// shown whole, and the pill stands beside it only where both fit, else at
// the card's foot.
TEST_F(InstallScreensTest, ACardShowsItsWholeNameBesideOrAboveItsPill) {
    installed("Writer", "writer", "1.4.0");
    installed("Notes", "notes", "1.9.0");
    auto container = makeContainer();
    signIn();
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("ShellScaffold {}"));
    ASSERT_TRUE(test::runUntil([&] { return qml.items("appCard").size() == 3; }));
    const auto pillOf = [](QQuickItem* card) {
        for (const char* name : {"statusPill", "statusPillBelow"}) {
            QQuickItem* pill = card->findChild<QQuickItem*>(name);
            if (pill && pill->isVisible()) return pill;
        }
        return static_cast<QQuickItem*>(nullptr);
    };
    const auto pillText = [&](const QString& appId) {
        QQuickItem* c = card(qml, appId);
        QQuickItem* pill = c ? pillOf(c) : nullptr;
        return pill ? pill->property("text").toString() : QString();
    };
    ASSERT_TRUE(test::runUntil([&] { return pillText("writer") == "✓ Встановлено" && pillText("notes") == "Оновлення"; }));
    const QSize sizes[] = {{880, 620}, {1180, 760}, {1900, 900}};
    for (const QSize size : sizes) {
        SCOPED_TRACE(size.width());
        qml.window().resize(size);
        ASSERT_TRUE(test::runUntil([&] { return qml.root()->width() == size.width(); }));
        ASSERT_TRUE(QQuickTest::qWaitForPolish(&qml.window()));
        for (const QString id : {"writer", "notes", "journal"}) {
            QQuickItem* c = card(qml, id);
            ASSERT_TRUE(c);
            // Once the card has laid itself out for its new width.
            EXPECT_TRUE(test::runUntil([&] {
                return !c->findChild<QQuickItem*>("cardName")->property("truncated").toBool() &&
                       !c->findChild<QQuickItem*>("cardCategory")->property("truncated").toBool();
            })) << id.toStdString();
            QQuickItem* pill = pillOf(c);
            ASSERT_TRUE(pill) << id.toStdString();
            const QRectF inCard = pill->mapRectToItem(c, QRectF(0, 0, pill->width(), pill->height()));
            EXPECT_TRUE(QRectF(0, 0, c->width(), c->height()).contains(inCard)) << id.toStdString();
        }
        // With room to spare the pill keeps its place at the end of the name's row.
        if (size.width() == 1900) EXPECT_TRUE(card(qml, "writer")->findChild<QQuickItem*>("statusPill")->isVisible());
        if (size.width() != 1900) qml.saveLightAndDark(QStringLiteral("discover-installed-%1").arg(size.width()));
    }
}

// Each run of "Оновити все" downloads, installs, records and starts its app,
// though no view watches its controller and the first run's record reaches
// the second one's while it still works.
TEST_F(InstallScreensTest, UpdateAllStartsEveryUpdatedApp) {
    // Each app says it started, then runs on (as an app does) until told to stop.
    program = "#!/bin/sh\necho started > \"$0.started\"\n"
              "i=0; while [ -e \"$0\" ] && [ ! -e \"$0.stop\" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n";
    notesAfterWriterStarted = true;
    // The record as the window keeps it: a file, watched for other processes' writes.
    preferences = test::await(SettingsPreferenceStore::open(tmp.filePath("prefs/OstrelCentre.conf")));
    installed("Writer", "writer", "1.3.0");
    installed("Notes", "notes", "1.9.0");
    auto container = makeContainer();
    container->read(installedAppsStoreProvider)->watchOtherProcesses();
    signIn();
    container->notifier(selectedTabProvider).setState(ShellTab::library);
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("ShellScaffold {}"));
    auto* library = qobject_cast<LibraryModel*>(qml.find("libraryModel"));
    ASSERT_TRUE(test::runUntil([&] { return library->hasUpdates() && library->rows()->count() == 2; }));

    Speech::instance().clearSaid();
    qml.item("updateAllButton")->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&qml.window(), Qt::Key_Space);
    const QString apps = home.path() + "/apps/";
    EXPECT_TRUE(test::runUntil([&] {
        return QFileInfo::exists(apps + "Writer.AppImage.started") && QFileInfo::exists(apps + "Notes.AppImage.started");
    })) << "started: Writer " << QFileInfo::exists(apps + "Writer.AppImage.started") << ", Notes "
        << QFileInfo::exists(apps + "Notes.AppImage.started");
    test::writeFile(apps + "Writer.AppImage.stop", "");
    test::writeFile(apps + "Notes.AppImage.stop", "");
    const InstalledApps records = InstalledAppsStore(preferences).readAll();
    EXPECT_EQ(records.find("writer")->version, "1.4.0");
    EXPECT_EQ(records.find("notes")->version, "2.0.0");
    // Said once both runs have ended, in the panel's order; the panel gone, the keyboard on the first row.
    EXPECT_TRUE(test::runUntil([&] { return library->updateResult() == "Оновлено: Writer, Notes."; }, 20s))
        << library->updateResult().toStdString();
    EXPECT_TRUE(test::runUntil([&] { return Speech::instance().said().contains("Оновлено: Writer, Notes."); }));
    EXPECT_TRUE(test::runUntil([&] { return !qml.item("updateAllButton")->isVisible(); }));
    EXPECT_TRUE(test::runUntil([&] { return qml.window().activeFocusItem() == qml.items("libraryRow").value(0); }));
}

// Return and Enter press a button as Space does, on the detail page and on a
// Library row alike.
TEST_F(InstallScreensTest, ReturnAndEnterPressEveryButton) {
    program = "#!/bin/sh\necho started >> \"$0.started\"\n";
    const QString started = home.path() + "/apps/Writer.AppImage.started";
    auto container = makeContainer();
    signIn();
    const auto press = [](test::QmlHarness& qml, const char* button, Qt::Key key) {
        QQuickItem* item = qml.item(button);
        item->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&qml.window(), key);
    };
    {
        test::QmlHarness qml(container);
        ASSERT_TRUE(qml.load(R"(AppDetailScreen { appId: "writer" })"));
        auto* detail = qobject_cast<AppDetailModel*>(qml.find("appDetailModel"));
        ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::NotInstalled; }));
        press(qml, "primaryButton", Qt::Key_Return);  // "Встановити · 46 MB"
        ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::Installed; }));
        ASSERT_TRUE(test::runUntil([&] { return test::readFile(started).count("started") == 1; }));
        press(qml, "primaryButton", Qt::Key_Enter);  // "Запустити"
        ASSERT_TRUE(test::runUntil([&] { return test::readFile(started).count("started") == 2; }));
    }
    container->notifier(selectedTabProvider).setState(ShellTab::library);
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("ShellScaffold {}"));
    auto* library = qobject_cast<LibraryModel*>(qml.find("libraryModel"));
    ASSERT_TRUE(test::runUntil([&] { return library->rows()->count() == 1 && qml.item("launchButton"); }));
    press(qml, "launchButton", Qt::Key_Return);  // the row's "Запустити"
    EXPECT_TRUE(test::runUntil([&] { return test::readFile(started).count("started") == 3; }));
    EXPECT_EQ(qml.find("appDetailModel"), nullptr) << "the button's key, not the row's";
}

// A start that fails is told where it was pressed: on the Library row in the
// very words the app's page uses for the same start.
TEST_F(InstallScreensTest, AStartThatFailsFromTheLibraryRowIsToldOnTheRowAsOnThePage) {
    const QString path = home.path() + "/apps/Writer.AppImage";
    QDir().mkpath(home.path() + "/apps");
    test::writeFile(path, "#!/bin/sh\necho 'cannot open display' >&2\nexit 3\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    test::await(InstalledAppsStore(preferences).markInstalled("writer", "1.4.0", test::fileRecordOf(path)));
    const QString told = "Writer не запустився: cannot open display";
    auto container = makeContainer();
    signIn();
    {
        test::QmlHarness qml(container);
        ASSERT_TRUE(qml.load(R"(AppDetailScreen { appId: "writer" })"));
        auto* detail = qobject_cast<AppDetailModel*>(qml.find("appDetailModel"));
        ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::Installed; }));
        test::click(qml.item("primaryButton"));  // "Запустити"
        ASSERT_TRUE(test::runUntil([&] { return !detail->statusText().isEmpty(); }));
        EXPECT_EQ(detail->statusText(), told);
    }
    container->notifier(selectedTabProvider).setState(ShellTab::library);
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("ShellScaffold {}"));
    auto* library = qobject_cast<LibraryModel*>(qml.find("libraryModel"));
    ASSERT_TRUE(test::runUntil([&] { return library->rows()->count() == 1 && qml.item("launchButton"); }));
    EXPECT_FALSE(qml.item("rowLaunchProblem")->isVisible()) << "nothing to tell before a start";
    test::click(qml.item("launchButton"));
    ASSERT_TRUE(test::runUntil([&] { return qml.item("rowLaunchProblem")->isVisible(); }));
    EXPECT_EQ(qml.item("rowLaunchProblem")->property("text").toString(), told);
    EXPECT_EQ(library->rows()->get(0).value("launchProblem").toString(), told);
}

// The keyboard is never left nowhere: a page opened anew starts on its first
// action, a button that disappears with its state hands over to the next
// one, and the page holds it until one is back; every control shows a ring.
TEST_F(InstallScreensTest, TheKeyboardFocusIsNeverLostAndAlwaysShown) {
    auto container = makeContainer();
    signIn();
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("ShellScaffold {}"));
    ASSERT_TRUE(test::runUntil([&] { return qml.items("appCard").size() == 3; }));
    QQuickItem* chip = qml.item("profileChip");
    ASSERT_TRUE(test::runUntil([&] { return chip->isVisible(); }));
    chip->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_EQ(chip->property("border").value<QObject*>()->property("width").toReal(), 2) << "the profile chip's ring";
    qml.saveLightAndDark("focus-profile-chip");

    card(qml, "writer")->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&qml.window(), Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return qml.find("appDetailModel") != nullptr; }));
    settled(qml);
    // The page is named after its app; the frame it covers is out of a screen reader's review.
    QAccessibleInterface* page = QAccessible::queryAccessibleInterface(qml.item("appDetailScreen"));
    EXPECT_TRUE(test::runUntil([&] { return page->text(QAccessible::Name) == "Writer"; }));
    EXPECT_EQ(page->role(), QAccessible::Form);
    EXPECT_FALSE(qml.item("sidebar")->isVisible());
    const QStringList tree = test::accessibilityTree(qml.window()).split('\n');
    const QStringList tabsShown = tree.filter("page tab \"").filter(QRegularExpression("^((?!invisible).)*$"));
    EXPECT_TRUE(tabsShown.isEmpty()) << tabsShown.join('\n').toStdString();
    EXPECT_TRUE(tree.filter("layered pane").isEmpty()) << "the page stack adds no nameless layer";
    const auto focusedName = [&] {
        QQuickItem* f = qml.window().activeFocusItem();
        return f ? f->objectName() : QString();
    };
    EXPECT_TRUE(test::runUntil([&] { return focusedName() == "primaryButton"; })) << focusedName().toStdString();
    QQuickItem* ring = qml.item("primaryButton")->findChild<QQuickItem*>("focusRing");
    ASSERT_TRUE(ring);
    EXPECT_TRUE(ring->isVisible());
    qml.saveScreenshot("focus-detail-opened");
    // The back arrow sits in the middle of its button (and its ring), on the title's centre line.
    QQuickItem* back = qml.item("backButton");
    QQuickItem* arrow = back->findChild<QQuickItem*>("backArrow");
    ASSERT_TRUE(arrow);
    const auto middle = [](QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)); };
    EXPECT_LE((middle(arrow) - middle(back)).manhattanLength(), 1.0) << "arrow at " << middle(arrow).y() << ", button at " << middle(back).y();
    EXPECT_NEAR(middle(arrow).y(), middle(qml.item("pageTitle")).y(), 1.0);

    auto* detail = qobject_cast<AppDetailModel*>(qml.find("appDetailModel"));
    Speech::instance().clearSaid();
    QTest::keyClick(&qml.window(), Qt::Key_Return);  // "Встановити"
    ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::Installed; }));
    EXPECT_TRUE(test::runUntil([&] { return focusedName() == "primaryButton"; }))
        << "back on the page's first button, \"Запустити\", not " << focusedName().toStdString();
    EXPECT_EQ(qml.item("primaryButton")->property("text").toString(), "Запустити");
    // The outcome is said once, though the idle buttons replaced it at once.
    EXPECT_TRUE(test::runUntil([&] { return Speech::instance().said().contains("Встановлено успішно."); }))
        << Speech::instance().said().join(" | ").toStdString();
    EXPECT_EQ(Speech::instance().said().filter("Встановлено успішно.").size(), 1);
    EXPECT_EQ(Speech::instance().line(), Speech::instance().said().constLast()) << "the node holds the last line";
    QTest::keyClick(&qml.window(), Qt::Key_Escape);
    settled(qml);
    EXPECT_TRUE(qml.item("sidebar")->isVisible()) << "the frame is back once the page goes";
}

TEST_F(InstallScreensTest, AFinishedUpdateLeavesThePendingCountWithoutANewCatalog) {
    installed("Writer", "writer", "1.3.0");
    auto container = makeContainer();
    auto count = container->listen(pendingUpdatesCountProvider, [](int) {});
    ASSERT_TRUE(test::runUntil([&] { return container->read(pendingUpdatesCountProvider) == 1; }));
    const Catalog catalog = test::await(container->future(catalogProvider));
    InstallController& writer = container->notifier(installControllerProvider(catalog.apps[0]));
    test::await(writer.startInstall());
    EXPECT_TRUE(test::runUntil([&] { return container->read(pendingUpdatesCountProvider) == 0; }));
}

// A removal ends what was pending, whether the window or another process of the
// hub (the command line) removed the app: "update all" never reinstalls it.
TEST_F(InstallScreensTest, ARemovalHereOrByAnotherProcessEndsWhatWasPending) {
    const QString ini = tmp.filePath("prefs/OstrelCentre.conf");  // the record as the processes share it
    preferences = test::await(SettingsPreferenceStore::open(ini));
    installed("Writer", "writer", "1.3.0");
    installed("Notes", "notes", "1.9.0");
    auto container = makeContainer();
    container->read(installedAppsStoreProvider)->watchOtherProcesses();
    auto count = container->listen(pendingUpdatesCountProvider, [](int) {});
    ASSERT_TRUE(test::runUntil([&] { return container->read(pendingUpdatesCountProvider) == 2; }));
    const Catalog catalog = test::await(container->future(catalogProvider));
    auto notesPage = container->listen(installControllerProvider(catalog.apps[1]), [](const InstallState&) {}, true);
    ASSERT_TRUE(test::runUntil([&] {
        return container->read(installControllerProvider(catalog.apps[1])) == InstallState(InstallIdle{true, "1.9.0", true});
    }));

    test::await(container->notifier(installControllerProvider(catalog.apps[0])).uninstall());
    EXPECT_TRUE(test::runUntil([&] { return container->read(pendingUpdatesCountProvider) == 1; }));

    // Another process removes Notes: its file, then its record.
    QFile::remove(home.path() + "/apps/Notes.AppImage");
    auto elsewhere = test::await(SettingsPreferenceStore::open(ini));
    test::await(InstalledAppsStore(elsewhere).markRemoved("notes"));
    EXPECT_TRUE(test::runUntil([&] { return container->read(pendingUpdatesCountProvider) == 0; }));
    EXPECT_TRUE(test::runUntil([&] {
        return container->read(installControllerProvider(catalog.apps[1])) == InstallState(InstallIdle{false, std::nullopt, false});
    })) << "an open detail page follows";
}

TEST_F(InstallScreensTest, AnEmptyLibraryLeadsToTheCatalog) {
    auto container = makeContainer();
    signIn();
    container->notifier(selectedTabProvider).setState(ShellTab::library);
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("ShellScaffold {}"));
    auto* library = qobject_cast<LibraryModel*>(qml.find("libraryModel"));
    ASSERT_TRUE(test::runUntil([&] { return library->state() == LibraryModel::State::Ready; }));
    EXPECT_TRUE(library->empty());
    EXPECT_EQ(library->heading(), "БІБЛІОТЕКА · 0 З 3");
    EXPECT_FALSE(qml.item("updatesHero")->isVisible());
    qml.saveLightAndDark("library-empty");
    QQuickItem* action = nullptr;
    for (QQuickItem* item : qml.items("stateAction")) {
        if (item->isVisible()) action = item;
    }
    ASSERT_TRUE(action);
    test::click(action);
    EXPECT_EQ(container->read(selectedTabProvider), ShellTab::discover);
}

// ---------------------------------------------------------------------------

class PendingUpdatesTest : public ::testing::Test {
protected:
    AppEntry app(const QString& id, const QString& version) {
        AppEntry a;
        a.id = id;
        a.name = id;
        PlatformRelease r = release(version);
        r.installedAppPath = "~/apps/" + id + ".AppImage";
        a.platforms = {{"linux", r}};
        return a;
    }
    QList<PendingUpdate> pending(const QList<AppEntry>& apps) {
        Catalog catalog;
        catalog.apps = apps;
        return test::await(findPendingUpdates(catalog, OsFamily::linux, std::make_shared<const AppLauncher>(OsFamily::linux),
                                              std::make_shared<InstalledAppsStore>(preferences)));
    }
    void onDisk(const QString& id) {
        QDir().mkpath(home.path() + "/apps");
        test::writeFile(home.path() + "/apps/" + id + ".AppImage", "x");
    }
    void record(const QString& id, const QString& version) {
        test::await(InstalledAppsStore(preferences).markInstalled(id, version));
    }
    test::TempHome home;
    std::shared_ptr<InMemoryPreferenceStore> preferences = std::make_shared<InMemoryPreferenceStore>();
};

TEST_F(PendingUpdatesTest, OnlyRecordedAppsOnDiskWithANewerReleaseInCatalogOrder) {
    record("gone", "1.0.0");        // recorded, deleted by hand
    record("older", "1.0.0");       // on disk, newer in the catalog
    record("same", "1.1.0");        // on disk, same version
    record("downgrade", "1.1.0");   // on disk, older in the catalog
    record("elsewhere", "0.1.0");   // not in the catalog
    record("first", "0.9.0");       // recorded after the others, first in the catalog
    for (const char* id : {"older", "same", "downgrade", "byhand", "first"}) onDisk(id);

    const auto updates = pending({app("first", "1.0.0"), app("gone", "2.0.0"), app("older", "1.1.0"),
                                  app("same", "1.1.0"), app("downgrade", "0.9.0"), app("byhand", "9.0.0")});
    ASSERT_EQ(updates.size(), 2);
    EXPECT_EQ(updates[0].app.id, "first");
    EXPECT_EQ(updates[0].installedVersion, "0.9.0");
    EXPECT_EQ(updates[1].app.id, "older");
    EXPECT_EQ(updates[1].release.version, "1.1.0");
}

TEST_F(PendingUpdatesTest, TheCountIsZeroWhileTheCatalogFails) {
    ProviderContainer container({
        installedAppsStoreProvider.overrideWithValue(std::make_shared<InstalledAppsStore>(preferences)),
        catalogSourceProvider.overrideWithValue(RemoteCatalog{QUrl(QString("http://127.0.0.1:%1/v1.json").arg(test::closedPort()))}),
        catalogRepositoryProvider.overrideWithValue(std::make_shared<CatalogRepository>(
            [dir = home.path()]() -> QCoro::Task<QString> { co_return dir; })),
    });
    auto count = container.listen(pendingUpdatesCountProvider, [](const int&) {}, true);
    ASSERT_TRUE(test::runUntil([&] { return container.read(pendingUpdatesProvider).hasError(); }));
    EXPECT_EQ(container.read(pendingUpdatesCountProvider), 0);
}

// While the window runs the catalog is loaded again in the background: the
// screens never fall back to "loading", and the pending updates follow.
TEST_F(PendingUpdatesTest, ABackgroundLoadBringsNewReleasesAndTheBadgeFollows) {
    record("lintra", "2.4.1");
    onDisk("lintra");
    std::atomic<bool> newer{false};
    test::HttpServer server;
    server.get("/v1.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(test::fixtureCatalogWithLintra(newer ? "2.5.0" : "2.4.1"), "application/json");
    });
    server.start();
    auto container = test::updatesContainer(server.url("/v1.json"), home.path(), preferences);
    int freshLoads = 0;
    auto catalog = container->listen(catalogProvider, [&](const AsyncValue<Catalog>& v) {
        if (v.isLoading() && !v.isRefreshing()) ++freshLoads;
    }, true);
    auto count = container->listen(pendingUpdatesCountProvider, [](const int&) {}, true);
    ASSERT_TRUE(test::runUntil([&] { return container->read(pendingUpdatesProvider).hasValue(); }));
    EXPECT_EQ(container->read(pendingUpdatesCountProvider), 0);

    CatalogRefresher refresher(container, 100ms);
    newer = true;
    ASSERT_TRUE(test::runUntil([&] { return container->read(pendingUpdatesCountProvider) == 1; }));
    EXPECT_EQ(container->read(catalogProvider).valueOrNull()->apps[0].releaseFor(OsFamily::linux)->version, "2.5.0");
    EXPECT_EQ(freshLoads, 1) << "only the first load shows as loading";
}

// A quick user does not wait for a page to finish sliding: a key or a press
// that arrives meanwhile acts on the page in sight, never on one on its way out.
TEST_F(InstallScreensTest, KeysAndPressesDuringAPageTransitionActOnThePageInSight) {
    auto container = makeContainer();
    signIn();
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("ShellScaffold {}"));
    ASSERT_TRUE(test::runUntil([&] { return qml.items("appCard").size() == 3; }));
    QQuickItem* writer = card(qml, "writer");
    const auto depth = [&] { return qml.item("pages")->property("depth").toInt(); };
    const auto moving = [&] { return qml.item("pages")->property("busy").toBool(); };
    const auto press = [](QQuickItem* item) {
        QAccessible::queryAccessibleInterface(item)->actionInterface()->doAction(
            QAccessibleActionInterface::pressAction());
    };

    // Escape while the page still slides in closes it.
    test::click(writer);
    ASSERT_TRUE(moving());
    QTest::keyClick(&qml.window(), Qt::Key_Escape);
    settled(qml);
    EXPECT_EQ(depth(), 1);
    ASSERT_TRUE(test::runUntil([&] { return qml.items("appDetailScreen").isEmpty(); }));
    EXPECT_TRUE(writer->hasActiveFocus());

    // The card pressed again while the page slides out opens a page that stays;
    // the Back button of the one sliding out takes no press meanwhile.
    test::click(writer);
    settled(qml);
    QPointer<QQuickItem> leaving = qml.item("appDetailScreen");
    QQuickItem* leavingBack = qml.item("backButton");
    QTest::keyClick(&qml.window(), Qt::Key_Escape);
    ASSERT_TRUE(moving());
    EXPECT_FALSE(leaving->isEnabled()) << "a page on its way out takes no input";
    press(writer);
    ASSERT_EQ(depth(), 2);
    press(leavingBack);
    settled(qml);
    EXPECT_EQ(depth(), 2);
    ASSERT_TRUE(test::runUntil([&] { return leaving.isNull(); }));
    ASSERT_EQ(qml.items("appDetailScreen").size(), 1);
    QQuickItem* shown = qml.items("appDetailScreen").first();
    EXPECT_TRUE(shown->isVisible() && shown->isEnabled());
    // The keyboard is on the page in sight (on its first action).
    const auto inside = [](QQuickItem* item, QQuickItem* page) {
        for (; item; item = item->parentItem())
            if (item == page) return true;
        return false;
    };
    EXPECT_TRUE(inside(qml.window().activeFocusItem(), shown));

    // Escape closes the page also when the control that had the focus went
    // away and left the keyboard to the stack.
    if (QQuickItem* focused = qml.window().activeFocusItem(); focused && focused != shown) focused->setFocus(false);
    shown->setFocus(false);
    ASSERT_TRUE(qml.item("pages")->hasActiveFocus());
    ASSERT_FALSE(shown->hasActiveFocus());
    QTest::keyClick(&qml.window(), Qt::Key_Escape);
    settled(qml);
    EXPECT_EQ(depth(), 1);
    EXPECT_TRUE(writer->hasActiveFocus());
}

// A page opened again while the last one still slides out: both show the same
// app, so the one on its way out offers "Встановити" again once the failure
// is cleared, and takes no press. A screen reader finds only the page in
// sight, and its button starts the download.
TEST_F(InstallScreensTest, APageOpenedAgainWhileTheLastSlidesOutIsTheOnlyOneAScreenReaderFinds) {
    missing = true;
    auto container = makeContainer();
    signIn();
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("ShellScaffold {}"));
    ASSERT_TRUE(test::runUntil([&] { return qml.items("appCard").size() == 3; }));
    QQuickItem* writer = card(qml, "writer");
    const auto press = [](QQuickItem* item) {
        QAccessible::queryAccessibleInterface(item)->actionInterface()->doAction(
            QAccessibleActionInterface::pressAction());
    };
    const auto shownToAScreenReader = [&](const QString& name) {
        QList<QQuickItem*> found;
        for (QQuickItem* button : qml.items("primaryButton")) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(button);
            if (!a->state().invisible && a->text(QAccessible::Name).startsWith(name))
                found.append(button);
        }
        return found;
    };
    press(writer);
    settled(qml);
    auto* detail = qobject_cast<AppDetailModel*>(qml.find("appDetailModel"));
    ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::NotInstalled; }));
    press(qml.item("primaryButton"));
    ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::Failure; }));
    const int tried = requests;

    QPointer<QQuickItem> leaving = qml.item("appDetailScreen");
    QTest::keyClick(&qml.window(), Qt::Key_Escape);
    ASSERT_TRUE(qml.item("pages")->property("busy").toBool());
    press(writer);
    ASSERT_EQ(qml.item("pages")->property("depth").toInt(), 2);
    ASSERT_FALSE(leaving.isNull()) << "the last page still slides out";
    const QList<QQuickItem*> offered = shownToAScreenReader("Встановити");
    ASSERT_EQ(offered.size(), 1);
    press(offered.first());
    EXPECT_TRUE(test::runUntil([&] { return requests > tried; }))
        << "the press started the download";
    settled(qml);
    ASSERT_TRUE(test::runUntil([&] { return leaving.isNull(); }));
    ASSERT_EQ(qml.items("appDetailScreen").size(), 1);
    detail = qobject_cast<AppDetailModel*>(qml.find("appDetailModel"));
    EXPECT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::Failure; }));
}

// While a page covers the window, what is behind it takes no screen reader's
// press: neither a card, a tab nor the account chip opens or switches anything.
TEST_F(InstallScreensTest, ThePageKeepsWhatIsBehindItFromAScreenReadersPress) {
    auto container = makeContainer();
    signIn();
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("ShellScaffold {}"));
    ASSERT_TRUE(test::runUntil([&] { return qml.items("appCard").size() == 3; }));
    auto* shell = qobject_cast<ShellModel*>(qml.find("shellModel"));
    const auto press = [](QQuickItem* item) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(item);
        ASSERT_TRUE(a && a->actionInterface());
        a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    };
    test::click(card(qml, "writer"));
    settled(qml);
    const struct {
        const char* name;
        std::function<QQuickItem*()> control;
    } behind[] = {
        {"another card", [&] { return card(qml, "notes"); }},
        {"the same card", [&] { return card(qml, "writer"); }},
        {"the Library tab", [&] { return qml.item("nav2"); }},
        {"the account chip", [&] { return qml.item("profileChip"); }},
    };
    for (const auto& c : behind) {
        SCOPED_TRACE(c.name);
        QQuickItem* control = c.control();
        ASSERT_TRUE(control);
        EXPECT_FALSE(control->isEnabled());
        press(control);
        EXPECT_EQ(qml.item("pages")->property("depth").toInt(), 2);
        EXPECT_EQ(qml.items("appDetailScreen").size(), 1);
        EXPECT_EQ(shell->selectedTab(), 0);
    }
    EXPECT_EQ(qml.find("appDetailModel")->property("appId").toString(), "writer");

    // Once the page is closed they answer again.
    test::click(qml.item("backButton"));
    settled(qml);
    press(card(qml, "notes"));
    settled(qml);
    ASSERT_TRUE(test::runUntil([&] { return qml.items("appDetailScreen").size() == 1; }));
    EXPECT_EQ(qml.find("appDetailModel")->property("appId").toString(), "notes");
}

}  // namespace
