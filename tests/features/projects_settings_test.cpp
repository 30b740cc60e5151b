#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QTest>
#include <QTimer>

#include "app/native_services.h"
#include "core/auth/auth_repository.h"
#include "core/auth/secure_store.h"
#include "core/auth/session_store.h"
#include "core/catalog/catalog_repository.h"
#include "core/common/files.h"
#include "core/common/log.h"
#include "core/common/spoken.h"
#include "core/storage/installed_apps_store.h"
#include "core/storage/preference_store.h"
#include "core/storage/shared_store.h"
#include "core/sync/projects.h"
#include "theme/app_theme.h"
#include "core/theme/theme_mode.h"
#include "core/updates/update_notices.h"
#include "features/projects/projects_model.h"
#include "features/settings/settings_model.h"
#include "features/shell/shell_model.h"
#include "support/http_server.h"
#include "support/qml_harness.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// ---------------------------------------------------------------------------
// Reading the project indexes, with real files.

class ProjectsRepositoryTest : public ::testing::Test {
protected:
    ProjectsRepositoryTest() { shared = test::await(SharedStore::open()); }
    QString folder() const { return shared->root() + "/projects"; }
    void write(const QString& name, const QByteArray& text) {
        QDir().mkpath(folder());
        test::writeFile(folder() + "/" + name, text);
    }
    QList<ProjectEntry> read() { return test::await(ProjectsRepository(shared).readAll()); }
    static QStringList ids(const QList<ProjectEntry>& list) {
        QStringList out;
        for (const auto& p : list) out << p.appId + "/" + p.id;
        return out;
    }

    test::TempHome home;
    std::shared_ptr<SharedStore> shared;
};

TEST_F(ProjectsRepositoryTest, AMissingFolderIsCreatedAndReadsEmpty) {
    EXPECT_TRUE(read().isEmpty());
    EXPECT_TRUE(QFileInfo(folder()).isDir());
}

TEST_F(ProjectsRepositoryTest, DefaultsAndTheJsonForm) {
    write("a.json", R"({"appId":"tamrin","projects":[{"id":"1","title":"Роман","lastOpenedAt":"2026-12-01T10:00:00Z",)"
                    R"("extra":true}]})");
    const auto list = read();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].kind, "Документ");
    EXPECT_EQ(list[0].wordCount, 0);
    EXPECT_EQ(list[0].subtitle, std::nullopt);
    EXPECT_EQ(list[0].appId, "tamrin");
    EXPECT_EQ(json::dump(list[0].toJson()),
              R"({"id":"1","title":"Роман","kind":"Документ","lastOpenedAt":"2026-12-01T10:00:00.000Z"})");
    ProjectEntry full = list[0];
    full.wordCount = 12;
    full.subtitle = "Розділ 3";
    EXPECT_EQ(json::dump(full.toJson()), R"({"id":"1","title":"Роман","kind":"Документ",)"
                                         R"("lastOpenedAt":"2026-12-01T10:00:00.000Z","wordCount":12,"subtitle":"Розділ 3"})");
}

TEST_F(ProjectsRepositoryTest, EachBrokenFileKeepsWhatCameBeforeItsFault) {
    const QByteArray p1 = R"({"id":"1","title":"Один","lastOpenedAt":"2026-12-01T10:00:00Z"})";
    const QByteArray p2 = R"({"id":"2","title":"Два","lastOpenedAt":"2026-12-01T09:00:00Z"})";
    write("no-title.json", R"({"appId":"a","projects":[)" + p1 + "," + p2 + R"(,{"id":"3","lastOpenedAt":"2026-12-01"}]})");
    write("fraction.json", R"({"appId":"b","projects":[{"id":"1","title":"x","lastOpenedAt":"2026-12-01T09:30:00Z"})"
                           R"(,{"id":"2","title":"x","lastOpenedAt":"2026-12-01","wordCount":12.0}]})");
    write("huge-number.json", R"({"appId":"c","projects":[{"id":"1","title":"x","lastOpenedAt":"2026-12-01","wordCount":18446744073709551616}]})");
    write("null.json", R"({"appId":"d","projects":null})");
    write("absent.json", R"({"appId":"e"})");
    write("empty.json", "");
    write("not-json.json", "{appId: 'f'");
    write("array.json", "[1,2]");
    write("number-id.json", R"({"appId":7,"projects":[]})");
    write("bad-date.json", R"({"appId":"g","projects":[{"id":"1","title":"x","lastOpenedAt":"вчора"}]})");
    write("notes.txt", R"({"appId":"h","projects":[)" + p1 + "]}");
    QDir().mkpath(folder() + "/old.json");
    QFile::link(folder() + "/loop.json", folder() + "/loop.json");
    QFile::link(folder() + "/gone", folder() + "/dangling.json");

    EXPECT_EQ(ids(read()), (QStringList{"a/1", "b/1", "a/2"}));
}

// An index past the bound is skipped with a log line, like a broken one, and a
// FIFO or a link to a device is never opened; the other indexes are still read.
TEST_F(ProjectsRepositoryTest, OnlyRegularIndexesWithinTheBoundAreRead) {
    const QByteArray one = R"({"appId":"a","projects":[{"id":"1","title":"x","lastOpenedAt":"2026-12-01T10:00:00Z"}]})";
    write("a.json", one);
    QByteArray padded = R"({"appId":"b","projects":[{"id":"1","title":"x","lastOpenedAt":"2026-12-01T09:00:00Z"}]})";
    padded += QByteArray(ProjectsRepository::kMaxIndexBytes - padded.size(), ' ');
    write("at-bound.json", padded);
    write("past-bound.json", R"({"appId":"c","projects":[{"id":"1","title":"x","lastOpenedAt":"2026-12-01T08:00:00Z"}]})" +
                                 QByteArray(ProjectsRepository::kMaxIndexBytes, ' '));
    write("real", R"({"appId":"d","projects":[{"id":"1","title":"x","lastOpenedAt":"2026-12-01T07:00:00Z"}]})");
    ASSERT_EQ(test::sh(R"(mkfifo "$1/pipe.json" && ln -s /dev/zero "$1/zero.json" && ln -s real "$1/linked.json")",
                       {folder()}), 0);
    LogCapture log;
    EXPECT_EQ(ids(read()), (QStringList{"a/1", "b/1", "d/1"}));
    EXPECT_EQ(log.lines(),
              QStringList{"[ProjectsRepository] " + folder() + "/past-bound.json: larger than 4194304 bytes, skipped"});
}

// A folder the hub may not list is a failure to read, never an empty list.
TEST_F(ProjectsRepositoryTest, AFolderThatCannotBeListedIsAnError) {
    write("a.json", R"({"appId":"a","projects":[{"id":"1","title":"x","lastOpenedAt":"2026-12-01T10:00:00Z"}]})");
    ASSERT_TRUE(QFile::setPermissions(folder(), QFileDevice::Permissions()));
    {
        test::AsUnprivilegedUser user(shared->root());
        EXPECT_THROW(read(), FileSystemError);
    }
    ASSERT_TRUE(QFile::setPermissions(folder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    EXPECT_EQ(ids(read()), QStringList{"a/1"});
}

TEST_F(ProjectsRepositoryTest, ProjectsOfAllAppsAreOrderedByTheirInstants) {
    write("tamrin.json", R"({"appId":"tamrin","projects":[{"id":"ten-plus-two","title":"x","lastOpenedAt":"2026-12-01T10:00:00+02:00"},)"
                         R"({"id":"latest","title":"x","lastOpenedAt":"2026-12-02T08:00:00Z"}]})");
    write("halvo.json", R"({"appId":"halvo","projects":[{"id":"nine-utc","title":"x","lastOpenedAt":"2026-12-01T09:00:00Z"}]})");
    EXPECT_EQ(ids(read()), (QStringList{"tamrin/latest", "halvo/nine-utc", "tamrin/ten-plus-two"}));
}

TEST_F(ProjectsRepositoryTest, ALargeIndexIsReadWhileTheEventLoopRuns) {
    // As large as the bound allows.
    QByteArray big = R"({"appId":"tamrin","projects":[)";
    int count = 0;
    for (;; ++count) {
        const QByteArray entry =
            QStringLiteral(R"({"id":"%1","title":"Проєкт %1","lastOpenedAt":"2026-12-01T10:00:00Z","subtitle":"%2"})")
                .arg(count)
                .arg(QString(60, 'x'))
                .toUtf8();
        if (big.size() + entry.size() + 3 > ProjectsRepository::kMaxIndexBytes) break;
        if (count) big += ',';
        big += entry;
    }
    big += "]}";
    write("tamrin.json", big);
    ASSERT_GT(big.size(), ProjectsRepository::kMaxIndexBytes - 1024);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    const auto list = test::await(ProjectsRepository(shared).readAll(), 60s);
    EXPECT_EQ(list.size(), count);
    EXPECT_GT(ticks, 2) << "the window kept running while the file was read";
}

// ---------------------------------------------------------------------------
// The row rules.

TEST(ProjectsModel, WordCounts) {
    const std::pair<int64_t, const char*> cases[] = {{0, "0"},       {999, "999"},    {1000, "1.0k"}, {1234, "1.2k"},
                                                     {9999, "10.0k"}, {10000, "10k"}, {12500, "13k"}, {123456, "123k"}};
    for (const auto& [n, text] : cases) EXPECT_EQ(ProjectsModel::wordCountText(n), text) << n;
}

TEST(ProjectsModel, RelativeDates) {
    const DateTime now = DateTime::utc(2026, 12, 14, 12, 0, 0);
    const auto ago = [&](int64_t seconds) { return now.addMicroseconds(-seconds * 1'000'000); };
    EXPECT_EQ(ProjectsModel::humanDate(ago(59), now), "щойно");
    EXPECT_EQ(ProjectsModel::humanDate(ago(-3600), now), "щойно");  // the future
    EXPECT_EQ(ProjectsModel::humanDate(ago(61), now), "1 хв тому");
    EXPECT_EQ(ProjectsModel::humanDate(ago(61 * 60), now), "1 год тому");
    EXPECT_EQ(ProjectsModel::humanDate(ago(6 * 86400 + 23 * 3600), now), "6 дн тому");
    EXPECT_EQ(ProjectsModel::humanDate(ago(7 * 86400), now), "2026-12-07");
    EXPECT_EQ(ProjectsModel::humanDate(DateTime::utc(2025, 3, 7, 23, 30), now), "2025-03-07");

    ProjectEntry p;
    p.subtitle = "Розділ 2";
    p.wordCount = 12'500;
    p.lastOpenedAt = ago(3 * 3600);
    EXPECT_EQ(ProjectsModel::metaLine(p, QString("Tamrin"), now), "Tamrin · Розділ 2 · 13k слів · 3 год тому");
    p.subtitle = "";
    p.wordCount = 0;
    EXPECT_EQ(ProjectsModel::metaLine(p, std::nullopt, now), "3 год тому");
}

// An index written by another program never makes the hub open a web page or a file.
TEST(ProjectsModel, OnlyAnAppsOwnSchemeMakesALink) {
    const auto link = [](const QString& appId, const QString& id) {
        ProjectEntry p;
        p.appId = appId;
        p.id = id;
        const auto url = projectLink(p);
        return url ? url->toString() : QString("<none>");
    };
    EXPECT_EQ(link("tamrin", "42"), "tamrin://open/42");
    EXPECT_EQ(link("halvo-notes", "a-b"), "halvo-notes://open/a-b");
    for (const char* scheme : {"http", "HTTPS", "file", "ftp", "data", "javascript", "mailto", "ostrel", "", "ta mrin",
                               "1app", "ta/mrin"})
        EXPECT_EQ(link(scheme, "42"), "<none>") << scheme;
    EXPECT_EQ(link("tamrin", "x@evil.example/../../etc"), link("tamrin", "x@evil.example/../../etc"));
}

// ---------------------------------------------------------------------------
// The screens, real QML over real files.

class FixedAppInfo : public AppInfo {
public:
    QString version() const override { return "1.2.0"; }
    QString buildNumber() const override { return "7"; }
};

class ScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        SystemAppearance::instance().setOverride(false);
        shared = test::await(SharedStore::open());
        server.get("/v1.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"schemaVersion":1,"updatedAt":"2026-12-01T00:00:00Z","publisher":{"id":"s","name":"S"},)"
                            R"("apps":[{"id":"tamrin","name":"Tamrin","tagline":"t","shortDescription":"s","longDescription":"l",)"
                            R"("categories":["Письмо"],"iconAsset":"","accentColor":"#B4532A","platforms":{"linux":{)"
                            R"("version":"1.0.0","releaseDate":"2026-11-20","minOsVersion":"x","sizeBytes":10,)"
                            R"("downloadUrl":"http://127.0.0.1:1/t","sha256":"","installerKind":"appimage",)"
                            R"("installedAppPath":"~/apps/tamrin.AppImage","launchExecutable":"~/apps/tamrin.AppImage"}}}],"upcoming":[]})",
                            "application/json");
        });
        server.start();
    }
    void TearDown() override { SystemAppearance::instance().setOverride(std::nullopt); }

    std::shared_ptr<ProviderContainer> makeContainer() {
        const QString cache = tmp.path();
        auto sessions = std::make_shared<SessionStore>(shared);
        // An account service that cannot be reached.
        auto auth = std::make_shared<AuthRepository>(
            preferences, std::make_shared<InMemorySecureStore>(), sessions,
            AuthConfig{QUrl(QString("http://127.0.0.1:%1/api/v1/auth").arg(test::closedPort())), 1s, 1s});
        return test::hubContainer(
            {shared, preferences, server.url("/v1.json"), cache},
            {
                authRepositoryProvider.overrideWithValue(auth),
                updateNoticesProvider.overrideWith(
                    [this](Ref&) { return std::make_shared<UpdateNoticesController>(preferences); }),
                urlOpenerProvider.overrideWithValue(opener),
                appInfoProvider.overrideWithValue(std::make_shared<FixedAppInfo>()),
                osDetectorProvider.overrideWithValue(std::make_shared<const test::FixedOs>(OsFamily::linux)),
            });
    }
    void signIn() {
        test::await(SessionStore(shared).write(UserSession::fromJsonText(
            R"({"accessToken":"t","refreshToken":"r","accessTokenExpiresAt":"2099-12-14T13:00:00Z","issuedAt":"2026-12-14T12:00:00Z",)"
            R"("profile":{"id":"u","email":"olena@example.test","displayName":"Олена Коваль","plan":"Pro Annual",)"
            R"("planRenewsAt":"2027-03-07T00:00:00Z"}})")));
    }
    void writeProjects() {
        const DateTime now = DateTime::nowUtc();
        const auto at = [&](int64_t hours) {
            return QString::fromStdString(now.addMicroseconds(-hours * 3'600'000'000LL).toIso8601()).toUtf8();
        };
        QDir().mkpath(shared->root() + "/projects");
        test::writeFile(shared->root() + "/projects/tamrin.json",
                        R"({"appId":"tamrin","projects":[{"id":"42","title":"Тіні забутих предків","kind":"Роман",)"
                        R"("lastOpenedAt":")" + at(3) + R"(","wordCount":12500,"subtitle":"Розділ 7"},)"
                        R"({"id":"7","title":"Листи","lastOpenedAt":")" + at(30) + R"(","wordCount":940}]})");
        test::writeFile(shared->root() + "/projects/other.json",
                        R"({"appId":"zapysnyk","projects":[{"id":"1","title":"Нотатки з дороги","kind":"Нотатки",)"
                        R"("lastOpenedAt":")" + at(200) + R"("}]})");
    }

    test::TempHome home;
    QTemporaryDir tmp;
    std::shared_ptr<SharedStore> shared;
    std::shared_ptr<InMemoryPreferenceStore> preferences = std::make_shared<InMemoryPreferenceStore>();
    std::shared_ptr<test::RecordingOpener> opener = std::make_shared<test::RecordingOpener>();
    test::HttpServer server;
};

TEST_F(ScreensTest, ProjectsOpenInTheirAppByLinkOrByStartingIt) {
    writeProjects();
    auto container = makeContainer();
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("ProjectsScreen {}"));
    auto* model = qobject_cast<ProjectsModel*>(qml.find("projectsModel"));
    ASSERT_TRUE(test::runUntil([&] { return model->state() == ProjectsModel::State::Ready; }));
    EXPECT_EQ(model->heading(), "ПРОЄКТИ · 3");
    ASSERT_TRUE(test::runUntil([&] { return qml.items("projectRow").size() == 3; }));
    QAbstractItemModelTester tester(model->rows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto cell = [&](int row, int role) { return model->rows()->data(model->rows()->index(row), role); };
    EXPECT_EQ(cell(0, ProjectListModel::Meta), "Tamrin · Розділ 7 · 13k слів · 3 год тому");
    EXPECT_FALSE(cell(2, ProjectListModel::AppKnown).toBool());
    EXPECT_EQ(cell(2, ProjectListModel::Meta), ProjectsModel::humanDate(DateTime::nowUtc().addMicroseconds(-200 * 3'600'000'000LL), DateTime::nowUtc()));
    qml.saveLightAndDark("projects");

    test::click(qml.items("projectRow")[0]);
    ASSERT_TRUE(test::runUntil([&] { return opener->opened.size() == 1; }));
    EXPECT_EQ(opener->opened[0], QUrl("tamrin://open/42"));

    // No handler for the link: the app itself is started.
    opener->handles = false;
    QDir().mkpath(home.path() + "/apps");
    test::writeFile(home.path() + "/apps/tamrin.AppImage", "#!/bin/sh\necho started > \"$HOME/tamrin-started\"\n");
    QFile::setPermissions(home.path() + "/apps/tamrin.AppImage", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    test::click(qml.items("projectRow")[1]);
    ASSERT_TRUE(test::runUntil([&] { return QFile::exists(home.path() + "/tamrin-started"); }));

    // An app the catalog does not list: its link is never opened, even when
    // the desktop has a handler for that scheme (another program's).
    opener->handles = true;
    test::click(qml.items("projectRow")[2]);
    test::click(qml.items("projectRow")[0]);
    ASSERT_TRUE(test::runUntil([&] { return opener->opened.size() == 2; }));
    EXPECT_EQ(opener->opened[1], QUrl("tamrin://open/42"));
    for (const QUrl& url : opener->asked) EXPECT_NE(url.scheme(), "zapysnyk");
}

// An app that does not stay up is told as its page and its Library row tell
// it, with its page one press away.
TEST_F(ScreensTest, AProjectWhoseAppDoesNotStartSaysWhy) {
    writeProjects();
    opener->handles = false;
    QDir().mkpath(home.path() + "/apps");
    test::writeFile(home.path() + "/apps/tamrin.AppImage", "#!/bin/sh\necho 'cannot open display' >&2\nexit 3\n");
    QFile::setPermissions(home.path() + "/apps/tamrin.AppImage", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    auto container = makeContainer();
    signIn();
    container->notifier(selectedTabProvider).setState(ShellTab::projects);
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("ShellScaffold {}"));
    auto* model = qobject_cast<ProjectsModel*>(qml.find("projectsModel"));
    ASSERT_TRUE(test::runUntil([&] { return model && model->state() == ProjectsModel::State::Ready && qml.items("projectRow").size() == 3; }));
    test::click(qml.items("projectRow")[0]);
    ASSERT_TRUE(test::runUntil([&] { return qml.item("projectNotice")->isVisible(); }));
    EXPECT_EQ(model->noticeTitle(), "Tamrin не запустився");
    EXPECT_EQ(model->noticeText(), "cannot open display");
    EXPECT_EQ(qml.item("noticeAction")->property("text").toString(), "Відкрити Tamrin у Каталозі");
    qml.saveLightAndDark("projects-start-failed");
}

// Deliberately more than "nothing happens": a project whose app is not on this
// disk (and no handler takes its link) says so, and offers the app's page.
TEST_F(ScreensTest, AProjectWhoseAppIsMissingSaysSoAndLeadsToItsPage) {
    writeProjects();
    opener->handles = false;
    auto container = makeContainer();
    signIn();
    container->notifier(selectedTabProvider).setState(ShellTab::projects);
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("ShellScaffold {}"));
    auto* model = qobject_cast<ProjectsModel*>(qml.find("projectsModel"));
    ASSERT_TRUE(test::runUntil([&] { return model && model->state() == ProjectsModel::State::Ready && qml.items("projectRow").size() == 3; }));
    EXPECT_FALSE(qml.item("projectNotice")->isVisible());

    // An app the catalog does not list has no page to offer: nothing to say.
    test::click(qml.items("projectRow")[2]);
    test::click(qml.items("projectRow")[0]);
    ASSERT_TRUE(test::runUntil([&] { return qml.item("projectNotice")->isVisible(); }));
    EXPECT_EQ(model->noticeTitle(), "Tamrin не встановлено");
    EXPECT_EQ(model->noticeText(), "Проєкт «Тіні забутих предків» відкривається в Tamrin, а його немає на цьому компʼютері. "
                                   "Встанови Tamrin — і проєкт відкриватиметься звідси.");
    EXPECT_EQ(qml.item("noticeAction")->property("text").toString(), "Відкрити Tamrin у Каталозі");
    QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(qml.item("projectNotice"));
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->role(), QAccessible::AlertMessage);
    for (const QSize size : {QSize(880, 620), QSize(1180, 760)}) {
        qml.window().resize(size);
        ASSERT_TRUE(test::runUntil([&] { return qml.root()->width() == size.width(); }));
        EXPECT_TRUE(test::runUntil([&] { return test::inSight(qml.item("noticeAction")) && test::inSight(qml.item("noticeClose")); }));
        const QString name = QStringLiteral("projects-app-missing-%1").arg(size.width());
        if (size.width() == 880) {
            qml.saveLightAndDark(name);
            continue;
        }
        // Audited once: the list takes the keyboard back at the row last in
        // use, so a second full Tab cycle starts its rows from there.
        for (const ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
            test::await(container->notifier(themeModeProvider).set(mode));
            qml.saveScreenshot(name + (mode == ThemeMode::dark ? "-dark" : "-light"));
        }
    }

    test::click(qml.item("noticeAction"));
    ASSERT_TRUE(test::runUntil([&] { return qml.item("appDetailScreen") != nullptr; }));
    EXPECT_EQ(qml.item("appDetailScreen")->property("appId").toString(), "tamrin");
    QTest::keyClick(&qml.window(), Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([&] { return qml.item("appDetailScreen") == nullptr; }));
    test::click(qml.item("noticeClose"));
    EXPECT_TRUE(test::runUntil([&] { return !qml.item("projectNotice")->isVisible(); }));

    // Installed, the app starts and nothing is said.
    QDir().mkpath(home.path() + "/apps");
    test::writeFile(home.path() + "/apps/tamrin.AppImage", "#!/bin/sh\necho started > \"$HOME/tamrin-started\"\n");
    QFile::setPermissions(home.path() + "/apps/tamrin.AppImage", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    test::click(qml.items("projectRow")[0]);
    ASSERT_TRUE(test::runUntil([&] { return QFile::exists(home.path() + "/tamrin-started"); }));
    EXPECT_FALSE(qml.item("projectNotice")->isVisible());
}

// A title too long for its row ends in an ellipsis before its kind, inside the card.
TEST_F(ScreensTest, ALongProjectTitleIsCutWithAnEllipsis) {
    const QString at = QString::fromStdString(DateTime::nowUtc().addMicroseconds(-3 * 3'600'000'000LL).toIso8601());
    QDir().mkpath(shared->root() + "/projects");
    test::writeFile(shared->root() + "/projects/tamrin.json",
                    QStringLiteral(R"({"appId":"tamrin","projects":[{"id":"1","title":"%1","kind":"Роман","lastOpenedAt":"%2"}]})")
                        .arg(QString("Дуже довга назва рукопису, ").repeated(8), at)
                        .toUtf8());
    auto container = makeContainer();
    test::QmlHarness qml(container, QSize(880, 620));
    ASSERT_TRUE(qml.load("ProjectsScreen {}"));
    ASSERT_TRUE(test::runUntil([&] { return qml.items("projectRow").size() == 1; }));
    QQuickItem* row = qml.item("projectRow");
    QQuickItem* title = qml.item("projectTitle");
    QQuickItem* kind = qml.item("projectKind")->parentItem();
    EXPECT_TRUE(test::runUntil([&] { return title->property("truncated").toBool(); }));
    const QRectF kindInRow = kind->mapRectToItem(row, QRectF(0, 0, kind->width(), kind->height()));
    EXPECT_LT(kindInRow.right(), row->width() - 18) << "the kind stays inside the card";
    EXPECT_LT(title->mapRectToItem(row, QRectF(0, 0, title->width(), 1)).right(), kindInRow.left());
    qml.saveLightAndDark("projects-long-title-880");
}

TEST(ProjectNotice, SaysWhyOnlyWhenThereIsAPageToOffer) {
    EXPECT_EQ(projectNotice(ProjectOpening::noRelease, "Halvo", "Карти")->title, "Halvo недоступний для цієї системи");
    EXPECT_EQ(projectNotice(ProjectOpening::noRelease, "Halvo", "Карти")->message,
              "Проєкт «Карти» відкривається в Halvo, а збірки Halvo для цієї системи поки немає.");
    EXPECT_EQ(projectNotice(ProjectOpening::notInstalled, "Halvo", "%2 і\nдалі")->message,
              "Проєкт «%2 і далі» відкривається в Halvo, а його немає на цьому компʼютері. "
              "Встанови Halvo — і проєкт відкриватиметься звідси.")
        << "an outside title stays on its line and as written";
    for (const ProjectOpening done : {ProjectOpening::byLink, ProjectOpening::byStartingApp, ProjectOpening::noApp})
        EXPECT_FALSE(projectNotice(done, "Halvo", "Карти").has_value());
}

// The folder of indexes exists but may not be listed: the load error with its
// retry, not the empty list; once it can be read, the retry shows the projects.
TEST_F(ScreensTest, AProjectsFolderThatCannotBeListedShowsTheLoadError) {
    writeProjects();
    const QString folder = shared->root() + "/projects";
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::Permissions()));
    // The catalog's cache is written meanwhile, by whoever the process is then.
    ASSERT_TRUE(QFile::setPermissions(tmp.path(), QFileDevice::Permissions(0x7777)));
    auto container = makeContainer();
    test::QmlHarness qml(container);
    ProjectsModel* model = nullptr;
    {
        test::AsUnprivilegedUser user(shared->root());
        ASSERT_TRUE(qml.load("ProjectsScreen {}"));
        model = qobject_cast<ProjectsModel*>(qml.find("projectsModel"));
        ASSERT_TRUE(test::runUntil([&] { return model->state() != ProjectsModel::State::Loading; }));
    }
    EXPECT_EQ(model->state(), ProjectsModel::State::Error);
    EXPECT_TRUE(qml.item("projectsError")->isVisible());
    EXPECT_FALSE(qml.item("projectList")->isVisible());
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    test::click(qml.item("projectsError")->findChild<QQuickItem*>("stateAction"));
    ASSERT_TRUE(test::runUntil([&] { return model->state() == ProjectsModel::State::Ready; }));
    EXPECT_EQ(model->heading(), "ПРОЄКТИ · 3");
}

// A sibling app's title or kind holding line breaks stays on its one line, and
// bidi controls in a subtitle cannot reorder the meta line around them.
TEST_F(ScreensTest, AProjectsTextsStayOnTheirLineInTheirOrder) {
    const QString at = QString::fromStdString(DateTime::nowUtc().addMicroseconds(-3 * 3'600'000'000LL).toIso8601());
    QDir().mkpath(shared->root() + "/projects");
    test::writeFile(shared->root() + "/projects/tamrin.json",
                    QStringLiteral(R"({"appId":"tamrin","projects":[{"id":"1","title":"Перший рядок\nДругий рядок\u2028третій",)"
                                   R"("kind":"Роман\r\nчернетка","lastOpenedAt":"%1","wordCount":12500,)"
                                   R"("subtitle":"\u202eРозділ 7\u202c \u2067кінець"}]})").arg(at).toUtf8());
    auto container = makeContainer();
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("ProjectsScreen {}"));
    ASSERT_TRUE(test::runUntil([&] { return qml.items("projectRow").size() == 1; }));
    QQuickItem* title = qml.item("projectTitle");
    QQuickItem* kind = qml.item("projectKind");
    QQuickItem* meta = qml.item("projectMeta");
    EXPECT_EQ(title->property("text").toString(), "Перший рядок Другий рядок третій");
    EXPECT_EQ(kind->property("text").toString(), "Роман чернетка");
    EXPECT_EQ(meta->property("text").toString(), "Tamrin · Розділ 7 кінець · 13k слів · 3 год тому");
    for (QQuickItem* text : {title, kind, meta}) {
        EXPECT_EQ(text->property("lineCount").toInt(), 1) << text->property("text").toString().toStdString();
        // Its one line only: nothing drawn over the next row.
        EXPECT_LE(text->property("contentHeight").toReal(), text->property("font").value<QFont>().pixelSize() * 2.0);
    }
    // Right-to-left words keep their direction inside their own piece.
    ProjectEntry hebrew;
    hebrew.subtitle = QStringLiteral("פרק 7");
    hebrew.wordCount = 12500;
    hebrew.lastOpenedAt = DateTime::nowUtc();
    EXPECT_EQ(ProjectsModel::metaLine(hebrew, QStringLiteral("Tamrin"), hebrew.lastOpenedAt),
              QStringLiteral("Tamrin · \u2068פרק 7\u2069 · 13k слів · щойно"));
    qml.saveLightAndDark("projects-outside-text");
}

TEST_F(ScreensTest, NoProjectsLeadToTheCatalogAndAFailedCatalogShowsTheError) {
    auto container = makeContainer();
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("ProjectsScreen {}"));
    auto* model = qobject_cast<ProjectsModel*>(qml.find("projectsModel"));
    ASSERT_TRUE(test::runUntil([&] { return model->state() == ProjectsModel::State::Ready; }));
    EXPECT_TRUE(model->empty());
    EXPECT_EQ(model->heading(), "ПРОЄКТИ · 0");
    qml.saveLightAndDark("projects-empty");
    test::click(qml.item("projectsEmpty")->findChild<QQuickItem*>("stateAction"));
    EXPECT_EQ(container->read(selectedTabProvider), ShellTab::discover);

    // No catalog server and no cache.
    auto failing = test::hubContainer({shared, preferences,
                                       QString("http://127.0.0.1:%1/v1.json").arg(test::closedPort()),
                                       tmp.filePath("none")});
    test::QmlHarness second(failing);
    ASSERT_TRUE(second.load("ProjectsScreen {}"));
    auto* failed = qobject_cast<ProjectsModel*>(second.find("projectsModel"));
    ASSERT_TRUE(test::runUntil([&] { return failed->state() == ProjectsModel::State::Error; }));
}

TEST_F(ScreensTest, SettingsShowTheAccountAndChooseTheAppearance) {
    auto container = makeContainer();
    signIn();
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("SettingsScreen {}"));
    auto* settings = qobject_cast<SettingsModel*>(qml.find("settingsModel"));
    ASSERT_TRUE(test::runUntil([&] { return qml.item("accountCard")->isVisible() && settings->appVersion() != "…"; }));
    EXPECT_EQ(settings->appVersion(), "1.2.0+7");
    EXPECT_EQ(settings->renewal(), "2027-03-07");
    EXPECT_EQ(qml.find("settingsInitials")->property("text").toString(), "ОК");
    QStringList values;
    for (QQuickItem* v : qml.items("accountValue")) values << v->property("text").toString();
    EXPECT_EQ(values, (QStringList{"Pro Annual", "2027-03-07"}));
    QStringList system;
    ASSERT_TRUE(test::runUntil([&] { return settings->diskUsage() != "…"; }));
    for (QQuickItem* v : qml.items("systemValue")) system << v->property("text").toString();
    // Nothing installed, nothing kept.
    EXPECT_EQ(system, (QStringList{"Linux", SettingsModel::systemVersion(), "1.2.0+7", SettingsModel::diskUsageText(0, 0)}));
    // Each card one stop that says its facts once, the platform included; dates in words.
    const auto said = [&](const char* name) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(qml.item(name));
        return std::pair{a->text(QAccessible::Name), a->text(QAccessible::Description)};
    };
    EXPECT_EQ(said("systemCard"),
              std::pair(QString("Система"),
                        "Платформа: Linux. Версія системи: " + SettingsModel::systemVersion() +
                            ". Версія Ostrel Vududi: 1.2.0+7. Ostrel зберігає: " +
                            spokenText(SettingsModel::diskUsageText(0, 0))));
    EXPECT_TRUE(qml.item("accountCard")->activeFocusOnTab());
    EXPECT_EQ(said("accountCard").first,
              "Акаунт: " + qml.find("accountModel")->property("displayName").toString() + ", " +
                  qml.find("accountModel")->property("email").toString());
    EXPECT_TRUE(
        said("accountCard")
            .second.startsWith("Тариф: Pro Annual. Поновлюється: 7 березня 2027 року. Цей акаунт"))
        << said("accountCard").second.toStdString();
    // Nothing inside the system card is a node of its own (which Orca read again).
    QStringList inside;
    for (QQuickItem* v : qml.items("systemValue"))
        if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(v);
            a && !a->state().invisible &&
            QAccessible::queryAccessibleInterface(qml.item("systemCard"))->indexOfChild(a) >= 0)
            inside << a->text(QAccessible::Name);
    EXPECT_TRUE(inside.isEmpty()) << inside.join(" | ").toStdString();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(qml.item("systemCard"))->childCount(), 0);
    qml.saveLightAndDark("settings");

    const int writes = preferences->writeCount();
    ASSERT_EQ(container->read(themeModeProvider), ThemeMode::light);
    test::click(qml.item("modeChip1"));  // the mode in effect
    test::runFor(50ms);
    EXPECT_EQ(preferences->writeCount(), writes);
    test::click(qml.item("modeChip2"));
    ASSERT_TRUE(test::runUntil([&] { return container->read(themeModeProvider) == ThemeMode::dark; }));
    EXPECT_TRUE(qml.item("modeChip2")->property("selected").toBool());
    EXPECT_EQ(preferences->getString("ostrel.theme_mode"), "dark");

    // A screen reader chooses a radio button by its Toggle action (and Press works too).
    for (const auto& [chip, action, mode] : {std::tuple{"modeChip0", QAccessibleActionInterface::toggleAction(), ThemeMode::system},
                                             std::tuple{"modeChip1", QAccessibleActionInterface::pressAction(), ThemeMode::light},
                                             std::tuple{"modeChip2", QAccessibleActionInterface::toggleAction(), ThemeMode::dark}}) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(qml.item(chip));
        ASSERT_TRUE(a && a->actionInterface());
        EXPECT_EQ(a->role(), QAccessible::RadioButton);
        EXPECT_TRUE(a->actionInterface()->actionNames().contains(action)) << chip;
        a->actionInterface()->doAction(action);
        ASSERT_TRUE(test::runUntil([&] { return container->read(themeModeProvider) == mode; })) << chip;
        EXPECT_TRUE(a->state().checked) << chip;
    }
    // The sign-out button's icon is the small one.
    EXPECT_EQ(qml.item("signOutButton")->property("iconSize").toInt(), 16);

    // Update notices: on by default, turned off by the switch (by keyboard too).
    QQuickItem* notices = qml.item("updateNoticesSwitch");
    ASSERT_TRUE(notices);
    EXPECT_TRUE(notices->property("checked").toBool());
    test::click(notices);
    ASSERT_TRUE(test::runUntil([&] { return !container->read(updateNoticesProvider); }));
    EXPECT_EQ(preferences->getString("ostrel.update_notifications"), "off");
    notices->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&qml.window(), Qt::Key_Space);
    ASSERT_TRUE(test::runUntil([&] { return container->read(updateNoticesProvider); }));
}

// The sidebar is one tab list: a screen reader tells a tab's place among the
// four and which is current; the arrows move between the tabs, round the
// ends; a tab chosen from the keyboard takes the focus on to its screen's
// heading; a new frame starts with the focus on its chosen tab.
TEST_F(ScreensTest, TheSidebarIsATabListWhoseChosenTabLeadsIntoItsScreen) {
    signIn();
    writeProjects();
    auto container = makeContainer();
    container->notifier(selectedTabProvider).setState(ShellTab::library);
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("ShellScaffold {}"));
    const auto focused = [&] { return qml.window().activeFocusItem(); };
    QQuickItem* tabs[] = {qml.item("nav0"), qml.item("nav1"), qml.item("nav2"), qml.item("nav3")};
    ASSERT_TRUE(test::runUntil([&] { return focused() == tabs[2]; })) << "the frame starts on its chosen tab";

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(tabs[0])->parent();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::PageTabList);
    ASSERT_EQ(list->childCount(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list->child(i)->object(), tabs[i]);
        EXPECT_EQ(list->child(i)->state().selected, i == 2) << i;
        // The reader speaks no "selected" for a tab: the chosen one says so in words.
        EXPECT_EQ(list->child(i)->text(QAccessible::Description), i == 2 ? "Відкрита вкладка" : "") << i;
    }

    const struct { Qt::Key key; int tab; } arrows[] = {
        {Qt::Key_Down, 3}, {Qt::Key_Down, 0}, {Qt::Key_Right, 1}, {Qt::Key_Up, 0}, {Qt::Key_Left, 3},
    };
    for (const auto& a : arrows) {
        QTest::keyClick(&qml.window(), a.key);
        EXPECT_EQ(focused(), tabs[a.tab]) << a.tab;
    }
    EXPECT_EQ(qobject_cast<ShellModel*>(qml.find("shellModel"))->selectedTab(), 2) << "the arrows move, Return chooses";

    const struct { int tab; Qt::Key key; const char* ready; } choices[] = {
        {1, Qt::Key_Return, "projectRow"}, {3, Qt::Key_Space, "systemCard"}, {0, Qt::Key_Enter, "appCard"},
        {2, Qt::Key_Space, "libraryEmpty"},
    };
    for (const auto& c : choices) {
        tabs[c.tab]->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&qml.window(), c.key);
        ASSERT_TRUE(test::runUntil([&] { QQuickItem* i = qml.item(c.ready); return i && i->isVisible(); })) << c.ready;
        ASSERT_TRUE(test::runUntil([&] {
            QAccessibleInterface* a = focused() ? QAccessible::queryAccessibleInterface(focused()) : nullptr;
            return a && a->role() == QAccessible::Heading;
        })) << c.tab << ": " << (focused() ? focused()->objectName().toStdString() : "none");
        QQuickItem* content = qml.item("content");
        QQuickItem* heading = focused();
        EXPECT_TRUE(content->isAncestorOf(heading)) << "the heading of the screen chosen";
        EXPECT_TRUE(test::inSight(heading));
        // Tab goes on into the screen, not back to the window's first control;
        // the heading is no stop of the Tab path once left.
        QTest::keyClick(&qml.window(), Qt::Key_Tab);
        EXPECT_TRUE(content->isAncestorOf(focused())) << c.tab << ": Tab from the heading went to "
                                                      << (focused() ? focused()->objectName().toStdString() : "none");
        EXPECT_FALSE(heading->activeFocusOnTab());
    }
}

// The theme choice is one radio group: one Tab stop, on the choice in effect;
// the arrows move the focus and choose, round the ends.
TEST_F(ScreensTest, TheThemeChoiceIsOneTabStopWhoseArrowsChoose) {
    auto container = makeContainer();
    signIn();
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("SettingsScreen {}"));
    ASSERT_EQ(container->read(themeModeProvider), ThemeMode::system);
    QQuickItem* chips[] = {qml.item("modeChip0"), qml.item("modeChip1"), qml.item("modeChip2")};
    const auto focused = [&] { return qml.window().activeFocusItem(); };

    // Tab from the button before the group lands on the chosen chip; the next Tab leaves the group.
    qml.item("signOutButton")->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&qml.window(), Qt::Key_Tab);
    EXPECT_EQ(focused(), chips[0]);
    QTest::keyClick(&qml.window(), Qt::Key_Tab);
    EXPECT_EQ(focused(), qml.item("updateNoticesSwitch"));
    QTest::keyClick(&qml.window(), Qt::Key_Backtab);
    EXPECT_EQ(focused(), chips[0]);

    const struct { Qt::Key key; int chip; ThemeMode mode; } steps[] = {
        {Qt::Key_Right, 1, ThemeMode::light}, {Qt::Key_Down, 2, ThemeMode::dark},   {Qt::Key_Down, 0, ThemeMode::system},
        {Qt::Key_Up, 2, ThemeMode::dark},     {Qt::Key_Left, 1, ThemeMode::light},
    };
    for (const auto& s : steps) {
        QTest::keyClick(&qml.window(), s.key);
        ASSERT_TRUE(test::runUntil([&] { return container->read(themeModeProvider) == s.mode; })) << s.chip;
        EXPECT_EQ(focused(), chips[s.chip]);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(chips[s.chip]);
        EXPECT_TRUE(a->state().checked && a->state().focused) << s.chip;
        for (int other = 0; other < 3; ++other) EXPECT_EQ(chips[other]->activeFocusOnTab(), other == s.chip) << other;
    }
    test::expectAccessible(qml.window());
}

// Every screen by Tab alone in the smallest window: each control is reached
// and in sight when it has the focus (the audit), the Settings system card
// too, and every project row, also those first out of sight; the arrows move
// the focus from row to row, and it stays in sight.
TEST_F(ScreensTest, EveryScreenByTabAloneInTheSmallestWindow) {
    signIn();
    writeProjects();
    QByteArray many = R"({"appId":"tamrin","projects":[)";
    for (int i = 0; i < 25; ++i)
        many += QStringLiteral(R"(%1{"id":"m%2","title":"Рукопис %2","lastOpenedAt":"2026-11-%3T10:00:00Z"})")
                    .arg(i ? "," : "").arg(i).arg(25 - i, 2, 10, QChar('0')).toUtf8();
    test::writeFile(shared->root() + "/projects/many.json", many + "]}");
    auto container = makeContainer();
    test::QmlHarness qml(container, QSize(880, 620));
    ASSERT_TRUE(qml.load("ShellScaffold {}"));
    const auto focused = [&] { return qml.window().activeFocusItem(); };

    for (const ShellTab tab : {ShellTab::discover, ShellTab::projects, ShellTab::library, ShellTab::settings}) {
        container->notifier(selectedTabProvider).setState(tab);
        const char* ready[] = {"appCard", "projectRow", "libraryEmpty", "systemCard"};
        ASSERT_TRUE(test::runUntil([&] {
            QQuickItem* item = qml.item(ready[int(tab)]);
            return item && item->isVisible() && item->height() > 0;
        })) << ready[int(tab)];
        test::expectAccessible(qml.window());
    }

    // Settings: Tab alone reaches the system card, shown whole at 620 px.
    QQuickItem* system = qml.item("systemCard");
    qml.item("nav0")->forceActiveFocus(Qt::TabFocusReason);
    for (int i = 0; i < 30 && focused() != system; ++i) QTest::keyClick(&qml.window(), Qt::Key_Tab);
    ASSERT_EQ(focused(), system);
    EXPECT_TRUE(test::inSight(system));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(system)->text(QAccessible::Name), "Система");
    qml.saveScreenshot("settings-620-system-focused");

    // Projects: 28 rows, about five in sight at once.
    container->notifier(selectedTabProvider).setState(ShellTab::projects);
    ASSERT_TRUE(test::runUntil([&] { return !qml.items("projectRow").isEmpty(); }));
    auto* model = qobject_cast<ProjectsModel*>(qml.find("projectsModel"));
    const int rows = model->rows()->rowCount();
    ASSERT_EQ(rows, 28);
    const auto rowIndex = [&] {
        QQuickItem* item = focused();
        return item && item->objectName() == "projectRow" ? item->property("index").toInt() : -1;
    };
    qml.item("nav3")->forceActiveFocus(Qt::TabFocusReason);
    for (int i = 0; i < 5 && rowIndex() != 0; ++i) QTest::keyClick(&qml.window(), Qt::Key_Tab);
    ASSERT_EQ(rowIndex(), 0) << "Tab goes from the sidebar to the first row";
    for (int row = 1; row < rows; ++row) {
        QTest::keyClick(&qml.window(), Qt::Key_Tab);
        ASSERT_EQ(rowIndex(), row);
        EXPECT_TRUE(test::runUntil([&] { return test::inSight(focused()); })) << "row " << row;
    }
    qml.saveScreenshot("projects-620-last-row-focused");
    QTest::keyClick(&qml.window(), Qt::Key_Tab);
    EXPECT_EQ(rowIndex(), -1) << "after the last row Tab leaves the list";
    QTest::keyClick(&qml.window(), Qt::Key_Backtab);
    EXPECT_TRUE(test::runUntil([&] { return rowIndex() == rows - 1; })) << "Shift+Tab comes back to the last row, at " << rowIndex();
    for (int row = rows - 2; row >= rows - 8; --row) {
        QTest::keyClick(&qml.window(), Qt::Key_Up);
        ASSERT_EQ(rowIndex(), row);
        EXPECT_TRUE(test::runUntil([&] { return test::inSight(focused()); })) << "row " << row;
    }
    QTest::keyClick(&qml.window(), Qt::Key_Down);
    EXPECT_EQ(rowIndex(), rows - 7);
    EXPECT_TRUE(test::runUntil([&] { return test::inSight(focused()); }));
}

TEST_F(ScreensTest, SignOutAsksFirstAndThenSignsOutOnceEvenOffline) {
    auto container = makeContainer();
    signIn();
    container->notifier(selectedTabProvider).setState(ShellTab::settings);
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("AuthGate {}"));
    ASSERT_TRUE(test::runUntil([&] { return qml.item("signOutButton") && qml.item("signOutButton")->isVisible(); }));
    auto* dialog = qml.find("signOutDialog");
    const auto open = [&] {
        test::click(qml.item("signOutButton"));
        EXPECT_TRUE(test::runUntil([&] { return dialog->property("opened").toBool(); }));
    };
    const auto closed = [&] { return test::runUntil([&] { return !dialog->property("visible").toBool(); }); };

    open();
    qml.saveScreenshot("settings-sign-out-dialog");
    // The dialog keeps the keyboard to itself: the audit looks inside it only.
    test::expectAccessible(qml.window(), qvariant_cast<QQuickItem*>(dialog->property("contentItem"))->parentItem());
    ASSERT_TRUE(dialog->property("opened").toBool()) << "Tab closed the dialog";
    test::click(qml.item("signOutCancel"));
    ASSERT_TRUE(closed());
    // The keyboard goes back to the button that opened it.
    EXPECT_TRUE(test::runUntil([&] { return qml.item("signOutButton")->hasActiveFocus(); }));
    open();
    QTest::keyClick(&qml.window(), Qt::Key_Escape);
    ASSERT_TRUE(closed());
    EXPECT_TRUE(test::runUntil([&] { return qml.item("signOutButton")->hasActiveFocus(); }));
    open();
    QTest::mouseClick(&qml.window(), Qt::LeftButton, {}, QPoint(5, 5));  // outside the dialog
    ASSERT_TRUE(closed());
    test::runFor(100ms);
    EXPECT_TRUE(QFile::exists(shared->root() + "/session.json")) << "no answer signs nothing out";

    open();
    auto* settings = qobject_cast<SettingsModel*>(qml.find("settingsModel"));
    test::click(qml.item("signOutConfirm"));
    settings->signOut();  // a second press while the first runs
    ASSERT_TRUE(test::runUntil([&] { return qml.item("signInScreen") != nullptr; }, 10s))
        << "the gate shows sign-in once the session file is gone";
    EXPECT_FALSE(QFile::exists(shared->root() + "/session.json"));
}

}  // namespace
