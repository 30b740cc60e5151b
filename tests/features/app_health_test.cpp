/*
 * Exercises checking an installed app's file, repairing it and updating it in the background,
 * first through pure text functions and then through real QML screens. The fixture publishes a
 * catalog, an artefact and its block map on a local nginx, puts a file in a temporary home and
 * records it in an in-memory store. The tests then press controls through accessibility actions
 * and poll the models until the state they expect arrives. Traffic is judged from nginx's request
 * log, so a test notes the log's length before the action it measures. A container is made only
 * after nginx is up, since the catalog URL is read at that moment.
 */
#include <gtest/gtest.h>

#include <random>

#include <nlohmann/json.hpp>

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>

#include "app/tabs.h"
#include "core/auth/session_store.h"
#include "core/catalog/catalog_repository.h"
#include "core/common/log.h"
#include "core/download/block_map.h"
#include "core/download/download_manager.h"
#include "core/installer/app_installer.h"
#include "core/installer/install_controller.h"
#include "core/storage/installed_apps_store.h"
#include "core/storage/preference_store.h"
#include "core/storage/shared_store.h"
#include "core/theme/theme_mode.h"
#include "core/installer/auto_updater.h"
#include "core/updates/auto_updates.h"
#include "features/app_check/app_check_model.h"
#include "features/app_detail/app_detail_model.h"
#include "features/library/library_model.h"
#include "features/settings/settings_model.h"
#include "support/qml_harness.h"
#include "support/static_server.h"
#include "support/test_support.h"
#include "theme/app_theme.h"

using namespace ostrel;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// The standard fixes mt19937_64's output, so a seed gives the same bytes on each platform and a
// failing run can be repeated. One byte is kept from each 64-bit draw, the top one.
QByteArray randomBytes(qsizetype size, uint64_t seed) {
    std::mt19937_64 random(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) out[i] = static_cast<char>(random() >> 56);
    return out;
}

// A program that leaves a mark beside itself each time it is started, then
// 2 MiB that a shell never reads: enough blocks for ranges to matter.
QByteArray programOf(uint64_t seed) {
    // The shell expands $0 to the path it was started by, so the mark for the installed file is
    // installedPath() + ".started", the name the tests look for. The exit line must come before
    // the random bytes, or the shell would try to run them. The script is 36 bytes long, which
    // makes the whole 2,097,188 bytes.
    return QByteArray("#!/bin/sh\ntouch \"$0.started\"\nexit 0\n") + randomBytes(2 << 20, seed);
}

// Presses a control the way a screen reader does.
void press(QQuickItem* item) {
    // A failed ASSERT in a helper returns from the helper only. The test goes on with the failure
    // recorded, so a later wait may time out as a consequence of the press that never happened.
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isVisible()) << item->objectName().toStdString();
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(item);
    ASSERT_TRUE(a && a->actionInterface()) << item->objectName().toStdString();
    // The action runs before press returns, which is why a caller may look at the model's state on
    // the very next line.
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

// Pins the wording and the choice of repair plan for an app recorded at 1.4.0. The plan depends on
// three things: what the check found, whether the catalog still has a release, and whether that
// release has a block map and the same version.
TEST(AppCheckModel, WhatEachFindingSays) {
    PlatformRelease same;
    same.version = "1.4.0";
    // 46 MiB is 48,234,496 bytes, so this size is 71 bytes above it and shows as "46 MB": the text
    // counts in powers of two.
    same.sizeBytes = 48'234'567;
    PlatformRelease withMap = same;
    withMap.blockMapUrl = "https://example/Writer.blockmap";
    PlatformRelease newer = withMap;
    newer.version = "1.5.0";
    using O = AppCheck::Outcome;
    using K = AppCheckView::Kind;
    // The plan is empty where there is nothing to offer: for healthy, unknown, and damaged with no
    // release in the catalog.
    struct Case {
        O outcome;
        std::optional<PlatformRelease> release;
        K kind;
        QString title, message, plan;
    };
    // The damaged rows differ only in their release. With a block map for 1.4.0 only the broken
    // parts are fetched, without one the whole file, with 1.5.0 the newer version, and with no
    // release the kind becomes unrepairable. A missing file needs a whole download even with a
    // block map, because no intact parts are left on disk to reuse.
    const Case cases[] = {
        {O::healthy, withMap, K::healthy, "Усе гаразд", "Writer v1.4.0: файл цілий.", ""},
        {O::unknown, withMap, K::unknown, "Перевірити не вдалося",
         "Writer v1.4.0: Ostrel не зберіг контрольної суми цієї версії, тож перевірити її не може.", ""},
        {O::damaged, withMap, K::damaged, "Файл пошкоджено",
         "Writer v1.4.0: файл пошкоджено — він не збігається з тим, що Ostrel перевірив під час встановлення.",
         "Ostrel збере файл із його цілих частин і завантажить лише пошкоджені."},
        {O::damaged, same, K::damaged, "Файл пошкоджено",
         "Writer v1.4.0: файл пошкоджено — він не збігається з тим, що Ostrel перевірив під час встановлення.",
         "Ostrel завантажить v1.4.0 заново · 46 MB."},
        {O::missing, withMap, K::damaged, "Файла немає", "Writer v1.4.0: файла застосунку немає на місці.",
         "Ostrel завантажить v1.4.0 заново · 46 MB."},
        {O::damaged, newer, K::damaged, "Файл пошкоджено",
         "Writer v1.4.0: файл пошкоджено — він не збігається з тим, що Ostrel перевірив під час встановлення.",
         "У каталозі вже v1.5.0 — Ostrel встановить її замість пошкодженої · 46 MB."},
        {O::damaged, std::nullopt, K::unrepairable, "Не вдалося відновити",
         "Writer v1.4.0: файл пошкоджено — він не збігається з тим, що Ostrel перевірив під час встановлення. "
         "Writer немає в каталозі для цієї системи: відновити нема з чого.",
         ""},
    };
    for (const Case& c : cases) {
        AppCheck check;
        check.outcome = c.outcome;
        check.version = "1.4.0";
        const AppCheckView v = AppCheckModel::viewOf(check, "Writer", c.release);
        // A failure names the row by its message. The damaged rows with a release share one
        // message, so the expected plan has to be read to tell them apart.
        SCOPED_TRACE(c.message.toStdString());
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.title, c.title);
        EXPECT_EQ(v.message, c.message);
        EXPECT_EQ(v.repairPlan, c.plan);
    }
}

// Time is zero padded, so 9:05 gives 09:05, and the wording follows the count: 1 and 5 take
// different Ukrainian forms. When the catalog could not be reached the count is left out, which is
// why the 2 passed in the fourth call appears nowhere in its line.
TEST(LibraryModel, TheFreshnessLineAndTheBackgroundNotice) {
    const DateTime at = DateTime::local(2026, 12, 14, 9, 5);
    EXPECT_EQ(LibraryModel::freshnessLineFor(at, true, 0), "Перевірено о 09:05 · оновлень немає");
    EXPECT_EQ(LibraryModel::freshnessLineFor(at, true, 1), "Перевірено о 09:05 · 1 оновлення доступне");
    EXPECT_EQ(LibraryModel::freshnessLineFor(at, true, 5), "Перевірено о 09:05 · 5 оновлень доступно");
    EXPECT_EQ(LibraryModel::freshnessLineFor(at, false, 2), "Перевірити о 09:05 не вдалося: сервер недоступний");
    EXPECT_EQ(BackgroundUpdates::notice({}), "");
    EXPECT_EQ(BackgroundUpdates::notice({{"writer", "Writer", "1.3.0", "1.4.0"}, {"notes", "Notes", "2.0.0", "2.1.0"}}),
              "Оновлено у фоні: Writer v1.3.0 → v1.4.0, Notes v2.0.0 → v2.1.0. Відкритий застосунок отримає нову "
              "версію під час наступного запуску.");
    // The first argument is the previous versions and the second the downloads, and the line opens
    // with their sum: 3 MiB and 1 MiB give 4.0 MB. Zero is written as "0 B" and not left out.
    EXPECT_EQ(SettingsModel::diskUsageText(0, 0), "0 B · попередні версії 0 B, завантаження 0 B");
    EXPECT_EQ(SettingsModel::diskUsageText(3 << 20, 1 << 20), "4.0 MB · попередні версії 3.0 MB, завантаження 1.0 MB");
}

// ---------------------------------------------------------------------------
// The real window over a catalog, artefacts and block maps served by nginx.

#define REQUIRE_NGINX()                                                                      \
    if (test::StaticServer::program().isEmpty()) GTEST_SKIP() << "nginx is not installed"; \
    ASSERT_TRUE(nginx->running()) << nginx->problem().toStdString()

// Call order matters for the helpers: publish and installed prepare the server and the disk,
// makeContainer then wires the providers to them, and signIn comes after makeContainer because it
// writes to the shared store opened there.
class AppHealthTest : public ::testing::Test {
protected:
    // The appearance object is one instance for the whole process. It is pinned here so that
    // screenshots do not depend on the desktop's setting, and TearDown lifts the pin so that it
    // does not reach into other tests.
    void SetUp() override { SystemAppearance::instance().setOverride(false); }
    void TearDown() override { SystemAppearance::instance().setOverride(std::nullopt); }

    // This must name the same file as "~/apps/Writer.AppImage" in the published release, since the
    // tests damage and read the file here while the app finds it through the catalog and the
    // store.
    QString installedPath() const { return home.path() + "/apps/Writer.AppImage"; }

    // Writer at `version` in the catalog, its artefact and block map beside it.
    void publish(const QString& version, const QByteArray& bytes, bool linux = true) {
        // The version is part of the artefact's name, so publishing 1.4.0 after 1.3.0 leaves the
        // older artefact on the server and only the catalog is replaced.
        const QString name = "Writer-" + version + ".AppImage";
        test::writeFile(nginx->root() + "/" + name, bytes);
        // The artefact and its map are written before the catalog that points at them, so a client
        // that reads the new catalog finds both already there.
        writeBlockMapFile(nginx->root() + "/" + name);
        Json release = {{"version", version.toStdString()},
                        {"releaseDate", "2025-03-07"},
                        {"minOsVersion", "glibc 2.31"},
                        {"sizeBytes", bytes.size()},
                        {"downloadUrl", nginx->url("/" + name).toStdString()},
                        {"blockMapUrl", nginx->url("/" + name + ".blockmap").toStdString()},
                        {"sha256", test::sha256Hex(bytes.toStdString()).toStdString()},
                        {"installerKind", "appimage"},
                        {"installedAppPath", "~/apps/Writer.AppImage"},
                        {"launchExecutable", "~/apps/Writer.AppImage"},
                        {"changelog", Json::array({"Швидший експорт"})}};
        Json platforms = {{"macos", release}};
        if (linux) platforms["linux"] = release;
        Json app = {{"id", "writer"},
                    {"name", "Writer"},
                    {"tagline", "Тихий редактор для довгих текстів"},
                    {"shortDescription", "s"},
                    {"longDescription", "Розділи, нотатки на полях і щоденна ціль слів."},
                    {"categories", Json::array({"Письмо"})},
                    {"iconAsset", ""},
                    {"accentColor", "#B4532A"},
                    {"webUrl", "https://writer.example"},
                    {"platforms", platforms}};
        // Written whole under another name first: a load never sees half a catalog.
        test::writeFile(nginx->root() + "/v1.json.new", QByteArray::fromStdString(
                                                            Json{{"schemaVersion", 1},
                                                                 {"updatedAt", "2025-03-07T09:00:00Z"},
                                                                 {"publisher", {{"id", "studio"}, {"name", "Test Studio"}}},
                                                                 {"apps", Json::array({app})},
                                                                 {"upcoming", Json::array()}}
                                                                .dump()));
        // QFile::rename does not overwrite an existing file and returns false instead, so a second
        // publish in the same test needs the old catalog removed first.
        QFile::remove(nginx->root() + "/v1.json");
        ASSERT_TRUE(QFile::rename(nginx->root() + "/v1.json.new", nginx->root() + "/v1.json"));
    }

    // The app in its place, recorded with its digest as an installation records it.
    void installed(const QString& version, const QByteArray& bytes) {
        QDir().mkpath(home.path() + "/apps");
        test::writeFile(installedPath(), bytes);
        // Adds the execute bit to the permissions the file already has, so that it could really be
        // started. Otherwise the missing ".started" mark would prove nothing.
        QFile::setPermissions(installedPath(), QFile::permissions(installedPath()) | QFileDevice::ExeOwner);
        // The record is taken once the content and permissions are final, and the digest is then
        // added from the bytes in memory. Tests that want damage change the file after this call,
        // which leaves the record describing the good file.
        std::optional<InstalledFile> record = test::fileRecordOf(installedPath());
        ASSERT_TRUE(record);
        record->sha256 = test::sha256Hex(bytes.toStdString());
        test::await(store->markInstalled("writer", version, record));
    }

    // Builds the app's providers over the fixture's stores, temporary folders and server. It also
    // fills the shared field. The overrides for theme and automatic updates capture the fixture,
    // so the container must not outlive it; the tests keep it in a local variable.
    std::shared_ptr<ProviderContainer> makeContainer() {
        shared = test::await(SharedStore::open());
        const QString cache = tmp.filePath("cache");
        QDir().mkpath(cache);
        const QString base = tmp.filePath("downloads");
        // The three folder callbacks give the same directory under the temporary path, so
        // downloads stay out of the real user's folders.
        DownloadFolders folders{[base]() -> std::optional<QString> { return base; }, [base] { return base; },
                                [base] { return base; }};
        // The operating system is fixed to Linux, so the release is taken from the catalog's
        // "linux" entry whatever machine runs the tests. Kept previous versions go under the
        // temporary path too.
        return std::make_shared<ProviderContainer>(std::vector<Override>{
            installedAppsStoreProvider.overrideWithValue(store),
            sharedStoreProvider.overrideWithValue(shared),
            themeModeProvider.overrideWith([this](Ref&) { return std::make_shared<ThemeModeController>(preferences); }),
            autoUpdatesProvider.overrideWith([this](Ref&) { return std::make_shared<AutoUpdatesController>(preferences); }),
            osDetectorProvider.overrideWithValue(std::make_shared<const test::FixedOs>(OsFamily::linux)),
            catalogSourceProvider.overrideWithValue(RemoteCatalog{QUrl(nginx->url("/v1.json"))}),
            catalogRepositoryProvider.overrideWithValue(
                std::make_shared<CatalogRepository>([cache]() -> QCoro::Task<QString> { co_return cache; })),
            downloadManagerProvider.overrideWithValue(std::make_shared<DownloadManager>(folders)),
            appInstallerProvider.overrideWithValue(std::make_shared<const AppInstaller>(
                OsFamily::linux, MacBundleTrust::forThisBuild(), PreviousGenerations(tmp.filePath("previous")))),
        });
    }
    // Needs makeContainer to have run, since shared is null until then. The tests that load
    // ShellScaffold call it before loading; those that load AppDetailScreen alone do without a
    // session.
    void signIn() {
        test::await(SessionStore(shared).write(UserSession::fromJsonText(
            R"({"accessToken":"t","accessTokenExpiresAt":"2099-12-14T13:00:00Z","issuedAt":"2026-12-14T12:00:00Z",)"
            R"("profile":{"id":"u","email":"olena@example.test","displayName":"Олена Коваль"}})")));
    }

    // The artefact's bytes nginx sent since `from` (a request index), all as ranges.
    int64_t rangeBytesSince(qsizetype from, bool* onlyRanges) const {
        // The flag starts true and only a request can clear it, so it also stays true when the
        // artefact was never asked for, with a sum of 0. A caller that needs proof of a download
        // must check the sum as well.
        int64_t bytes = 0;
        *onlyRanges = true;
        const auto requests = nginx->requests();
        for (qsizetype i = from; i < requests.size(); ++i) {
            const auto& r = requests[i];
            // The catalog and block maps are fetched whole by design and would hide what is being
            // measured, so they count neither towards the sum nor against the flag.
            if (r.path.endsWith(".blockmap") || r.path.endsWith(".json")) continue;
            // 206 is the HTTP status for partial content. A plain 200 with the whole file clears
            // the flag, and so does an error response.
            if (r.status != 206 || r.range.isEmpty()) *onlyRanges = false;
            bytes += r.bytes;
        }
        return bytes;
    }

    // The dialog over the window in both themes, its insides audited for the keyboard and screen readers.
    static void saveDialog(test::QmlHarness& qml, std::shared_ptr<ProviderContainer> container, const QString& name) {
        auto* dialog = qml.find("appCheckDialog");
        ASSERT_NE(dialog, nullptr);
        for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
            test::await(container->notifier(themeModeProvider).set(mode));
            test::runFor(260ms);  // the palette's cross-fade
            qml.saveScreenshot(name + (mode == ThemeMode::dark ? "-dark" : "-light"));
        }
        // The theme goes back to light before the audit, so the caller continues in the theme it
        // started with.
        test::await(container->notifier(themeModeProvider).set(ThemeMode::light));
        // A popup's content item sits inside the popup's own item, next to its header and footer.
        // Starting from the parent takes those in as well, where the content item alone would
        // leave them out.
        test::expectAccessible(qml.window(), qvariant_cast<QQuickItem*>(dialog->property("contentItem"))->parentItem());
    }

    test::TempHome home;
    QTemporaryDir tmp;
    // Held by pointer so that a test can swap in a server with other settings. That has to happen
    // before publish and makeContainer, which use its root and its URL.
    std::unique_ptr<test::StaticServer> nginx = std::make_unique<test::StaticServer>();
    std::shared_ptr<PreferenceStore> preferences = std::make_shared<InMemoryPreferenceStore>();
    // Built from preferences, so it must stay declared after it: members are initialised in the
    // order of declaration. Both live in memory, and each test starts with nothing installed.
    std::shared_ptr<InstalledAppsStore> store = std::make_shared<InstalledAppsStore>(preferences);
    std::shared_ptr<SharedStore> shared;
};

// A healthy app is told so; a flipped byte is told plainly and, once the
// person agrees, mended with only its block fetched; the app is not started.
TEST_F(AppHealthTest, TheDetailPageChecksAndRepairsAFlippedByteFromItsBlock) {
    REQUIRE_NGINX();
    const QByteArray good = programOf(1);
    publish("1.4.0", good);
    installed("1.4.0", good);
    auto container = makeContainer();
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load(R"(AppDetailScreen { appId: "writer" })"));
    auto* detail = qobject_cast<AppDetailModel*>(qml.find("appDetailModel"));
    // Installed appears once the page has matched the catalog with the store. Pressing the check
    // button earlier could find a page that is not ready.
    ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::Installed; }));
    auto* checker = qobject_cast<AppCheckModel*>(qml.find("appCheckModel"));
    ASSERT_NE(checker, nullptr);

    press(qml.item("checkButton"));
    ASSERT_TRUE(test::runUntil([&] { return checker->state() == AppCheckModel::State::Healthy; }));
    EXPECT_EQ(qml.item("appCheckTitle")->property("text").toString(), "Усе гаразд");
    EXPECT_EQ(qml.item("appCheckMessage")->property("text").toString(), "Writer v1.4.0: файл цілий.");
    EXPECT_EQ(qml.item("appCheckClose")->property("text").toString(), "Готово");
    EXPECT_FALSE(qml.item("appCheckRepair")->isVisible());
    saveDialog(qml, container, "check-healthy");
    press(qml.item("appCheckClose"));
    // A popup may stay visible while it closes, so the test waits for it to be gone before it
    // presses the button on the page again.
    ASSERT_TRUE(test::runUntil([&] { return !qml.find("appCheckDialog")->property("visible").toBool(); }));

    // With 2,097,188 bytes this is 1,048,594 + 123 = 1,048,717: well inside the random part, far
    // from the script and from both ends of the file.
    const qsizetype offset = good.size() / 2 + 123;
    {
        QFile file(installedPath());  // in place, as a bad sector or a stray edit would
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(offset);
        // Flipping one bit guarantees a different byte whatever was there, and the file keeps its
        // length. The end of the scope closes the file, so the change is written out before the
        // next check reads it.
        file.write(QByteArray(1, static_cast<char>(good[offset] ^ 0x20)));
    }
    press(qml.item("checkButton"));
    ASSERT_TRUE(test::runUntil([&] { return checker->state() == AppCheckModel::State::Damaged; }));
    EXPECT_EQ(qml.item("appCheckTitle")->property("text").toString(), "Файл пошкоджено");
    EXPECT_EQ(qml.item("appCheckMessage")->property("text").toString(),
              "Writer v1.4.0: файл пошкоджено — він не збігається з тим, що Ostrel перевірив під час встановлення.");
    EXPECT_EQ(qml.item("appCheckPlan")->property("text").toString(),
              "Ostrel збере файл із його цілих частин і завантажить лише пошкоджені.");
    EXPECT_EQ(qml.item("appCheckClose")->property("text").toString(), "Не зараз");
    saveDialog(qml, container, "check-damaged");
    EXPECT_NE(test::readFile(installedPath()), good) << "nothing is repaired without consent";

    // Taken just before the press, so the requests made while the page loaded and the file was
    // checked are not counted.
    const qsizetype before = nginx->requests().size();
    press(qml.item("appCheckRepair"));
    ASSERT_TRUE(test::runUntil([&] { return checker->state() == AppCheckModel::State::Repaired; }));
    EXPECT_EQ(test::readFile(installedPath()), good);
    bool onlyRanges = false;
    const int64_t fetched = rangeBytesSince(before, &onlyRanges);
    EXPECT_TRUE(onlyRanges) << "the artefact came as ranges only";
    EXPECT_GT(fetched, 0);
    // The limit is 9,192 bytes, under half a percent of the artefact, so a repair that fell back
    // to fetching the whole file would fail here.
    EXPECT_LE(fetched, 2 * 4096 + 1000) << "the flipped byte's block and no more";
    EXPECT_EQ(qml.item("appCheckTitle")->property("text").toString(), "Відновлено");
    // Only the two ends of the message are compared, because the amount fetched between them
    // depends on the blocks. The total, 2,097,188 bytes, rounds to 2.0 MB.
    EXPECT_TRUE(checker->message().startsWith("Writer v1.4.0 відновлено. Завантажено ")) << checker->message().toStdString();
    EXPECT_TRUE(checker->message().endsWith(" із 2.0 MB.")) << checker->message().toStdString();
    saveDialog(qml, container, "check-repaired");
    EXPECT_FALSE(QFileInfo::exists(installedPath() + ".started")) << "a repair does not start the app";
    EXPECT_EQ(store->readAll().find("writer")->version, "1.4.0");
    EXPECT_EQ(test::await(checkInstalledApp(store, "writer")).outcome, AppCheck::Outcome::healthy);
}

// A large file shows how far its hashing has come, from the Library's row.
TEST_F(AppHealthTest, ALargeFileShowsItsProgressFromTheLibrary) {
    REQUIRE_NGINX();
    const QByteArray good = programOf(2);
    publish("1.4.0", good);
    installed("1.4.0", good);
    // 4 GiB with no blocks on disk, recorded with some other digest.
    {
        QFile file(installedPath());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Growing the file leaves a hole that reads as zeros and takes next to no disk space, yet
        // has to be hashed in full. The cast comes before the shift because 4 << 30 does not fit
        // in a 32-bit int.
        ASSERT_TRUE(file.resize(int64_t(4) << 30));
    }
    // The record is taken again so that it describes the grown file, while the digest is that of
    // the 2 MiB program. The two cannot agree, so the check has to hash to the end and finish as
    // Damaged.
    std::optional<InstalledFile> record = test::fileRecordOf(installedPath());
    record->sha256 = test::sha256Hex(good.toStdString());
    test::await(store->markInstalled("writer", "1.4.0", record));

    auto container = makeContainer();
    signIn();
    container->notifier(selectedTabProvider).setState(ShellTab::library);
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("ShellScaffold {}"));
    auto* library = qobject_cast<LibraryModel*>(qml.find("libraryModel"));
    ASSERT_TRUE(test::runUntil([&] { return library->state() == LibraryModel::State::Ready && !library->empty(); }));
    QQuickItem* check = nullptr;
    // More than one item may carry this object name, and the screens may still be building, so the
    // search is repeated until a visible one turns up.
    ASSERT_TRUE(test::runUntil([&] {
        for (QQuickItem* i : qml.items("checkButton"))
            if (i->isVisible()) check = i;
        return check != nullptr;
    }));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(check)->text(QAccessible::Name), "Перевірити файли Writer");
    auto* checker = qobject_cast<AppCheckModel*>(qml.find("appCheckModel"));
    QList<double> seen;
    // Connected before the press so that early progress is not lost. The list gathers values from
    // the signal itself, which catches steps that fall between two polls.
    QObject::connect(checker, &AppCheckModel::changed, [&] {
        if (checker->state() == AppCheckModel::State::Checking) seen.append(checker->progress());
    });
    press(check);
    // The wait ends either with the hashing between 5% and 60% done or with the state no longer
    // Checking. The second way out keeps a very fast run from timing out, and is why the block
    // below is conditional.
    ASSERT_TRUE(test::runUntil([&] {
        return checker->state() != AppCheckModel::State::Checking ||
               (checker->progress() > 0.05 && checker->progress() < 0.6);
    }, 60s));
    if (checker->state() == AppCheckModel::State::Checking) {
        EXPECT_TRUE(qml.item("appCheckProgress")->isVisible());
        EXPECT_EQ(qml.item("appCheckTitle")->property("text").toString(), "Перевіряю файли…");
        EXPECT_TRUE(checker->progressLine().endsWith(" із 4.0 GB")) << checker->progressLine().toStdString();
        qml.saveScreenshot("check-progress-light");
        // A fast machine may be done by now; the dark one is drawn only while it lasts.
        test::await(container->notifier(themeModeProvider).set(ThemeMode::dark));
        test::runFor(260ms);
        if (checker->state() == AppCheckModel::State::Checking) qml.saveScreenshot("check-progress-dark");
        test::await(container->notifier(themeModeProvider).set(ThemeMode::light));
    }
    ASSERT_TRUE(test::runUntil([&] { return checker->state() == AppCheckModel::State::Damaged; }, 120s));
    // Only values strictly between 0 and 1 count: a bar that jumps from empty to full would not
    // pass.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double p) { return p > 0 && p < 1; }))
        << "the hashing told how far it had come";
}

// A repair that fetches much shows how far it has come, and the app's page the same run.
TEST_F(AppHealthTest, ARepairShowsWhatItHasFetched) {
    // limit_rate is in bytes per second for each response, so 1,000,000 bytes sent in one response
    // take nearly four seconds. That leaves time to see the repair under way and to photograph it.
    nginx = std::make_unique<test::StaticServer>("limit_rate 256k;");
    REQUIRE_NGINX();
    const QByteArray good = programOf(6);
    publish("1.4.0", good);
    installed("1.4.0", good);
    QByteArray damaged = good;
    // The replacement is as long as what it replaces, so the file keeps its size and the bytes
    // from 100,000 up to 1,100,000 are the ones to be fetched again.
    damaged.replace(100'000, 1'000'000, randomBytes(1'000'000, 7));
    test::writeFile(installedPath(), damaged);
    auto container = makeContainer();
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load(R"(AppDetailScreen { appId: "writer" })"));
    auto* detail = qobject_cast<AppDetailModel*>(qml.find("appDetailModel"));
    ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::Installed; }));
    auto* checker = qobject_cast<AppCheckModel*>(qml.find("appCheckModel"));
    press(qml.item("checkButton"));
    ASSERT_TRUE(test::runUntil([&] { return checker->state() == AppCheckModel::State::Damaged; }));
    press(qml.item("appCheckRepair"));
    // Waiting for more than 5% shows that progress moves during the repair, and not merely that
    // the state has changed.
    ASSERT_TRUE(test::runUntil([&] {
        return checker->state() == AppCheckModel::State::Repairing && checker->progress() > 0.05;
    }));
    EXPECT_EQ(qml.item("appCheckTitle")->property("text").toString(), "Відновлюю…");
    EXPECT_TRUE(qml.item("appCheckProgress")->isVisible());
    EXPECT_EQ(qml.item("appCheckClose")->property("text").toString(), "Сховати");
    EXPECT_EQ(detail->cta(), AppDetailModel::Cta::Downloading) << "the page shows the same run";
    saveDialog(qml, container, "check-repairing");
    // Hidden, the repair goes on; the page shows it to its end.
    press(qml.item("appCheckClose"));
    // The page showed Installed before the repair too, so this wait alone does not prove success;
    // the comparison of bytes after it does. The longer limit allows for the slowed server.
    ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::Installed; }, 60s));
    EXPECT_EQ(test::readFile(installedPath()), good);
}

// The artefact is gone from the server: the repair says it failed and leaves the file as it was.
TEST_F(AppHealthTest, ARepairWithNothingToFetchSaysSo) {
    REQUIRE_NGINX();
    const QByteArray good = programOf(3);
    publish("1.4.0", good);
    QByteArray damaged = good;
    // One flipped bit is enough to change the digest, and the copy is kept so that the file can be
    // compared with it after the failed repair.
    damaged[100'000] = static_cast<char>(damaged[100'000] ^ 1);
    installed("1.4.0", good);
    test::writeFile(installedPath(), damaged);  // the same inode, other bytes
    auto container = makeContainer();
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load(R"(AppDetailScreen { appId: "writer" })"));
    auto* detail = qobject_cast<AppDetailModel*>(qml.find("appDetailModel"));
    ASSERT_TRUE(test::runUntil([&] { return detail->cta() == AppDetailModel::Cta::Installed; }));
    auto* checker = qobject_cast<AppCheckModel*>(qml.find("appCheckModel"));
    press(qml.item("checkButton"));
    ASSERT_TRUE(test::runUntil([&] { return checker->state() == AppCheckModel::State::Damaged; }));
    // Removed only after the catalog was loaded and the damage found, so the dialog still offers a
    // repair. Artefact and map both go, which leaves neither a repair from blocks nor a whole
    // download to fall back on.
    QFile::remove(nginx->root() + "/Writer-1.4.0.AppImage");
    QFile::remove(nginx->root() + "/Writer-1.4.0.AppImage.blockmap");
    press(qml.item("appCheckRepair"));
    ASSERT_TRUE(test::runUntil([&] { return checker->state() == AppCheckModel::State::Unrepairable; }));
    EXPECT_EQ(qml.item("appCheckTitle")->property("text").toString(), "Не вдалося відновити");
    EXPECT_EQ(checker->message(),
              "Помилка завантаження: сервер відповів кодом 404 (Not Found). Файл лишився як був — спробуй відновити "
              "пізніше.");
    EXPECT_EQ(test::readFile(installedPath()), damaged) << "what is there stays until good bytes come";
    saveDialog(qml, container, "check-unrepairable");
}

// A release published while the window is open: "Перевірити оновлення" finds
// it now; with the setting on it installs itself from the changed blocks,
// without starting the app, says so, and one press brings the old one back.
TEST_F(AppHealthTest, ACatalogPublishedWhileTheWindowRunsIsFoundAndInstalledByItself) {
    REQUIRE_NGINX();
    const QByteArray old = programOf(4);
    // Version 1.4.0 is 1.3.0 with 3,000 bytes replaced from offset 1,000,000 on. The length is the
    // same, so the blocks outside that stretch can be reused.
    QByteArray next = old;
    next.replace(1'000'000, 3000, randomBytes(3000, 5));
    publish("1.3.0", old);
    installed("1.3.0", old);
    auto container = makeContainer();
    signIn();
    container->notifier(selectedTabProvider).setState(ShellTab::library);
    test::QmlHarness qml(container);
    ASSERT_TRUE(qml.load("ShellScaffold {}"));
    // Created while the setting is still off, so it has to react when the switch is turned on
    // later in the test.
    AutoUpdater updater(container);
    // Leaving the Library tab destroys its model, and a QPointer turns null then where a plain
    // pointer would dangle.
    QPointer<LibraryModel> library = qobject_cast<LibraryModel*>(qml.find("libraryModel"));
    ASSERT_TRUE(test::runUntil([&] { return library->state() == LibraryModel::State::Ready && !library->empty(); }));
    // A fixed clock lets the line be compared whole, with 09:05 as the time of the check.
    library->setClock([] { return DateTime::local(2026, 12, 14, 9, 5); });
    EXPECT_FALSE(library->hasUpdates());
    EXPECT_FALSE(qml.item("freshnessLine")->isVisible());

    // Nothing new yet: the check says so.
    bool sawBusy = false;
    // The flag remembers that the check was busy at some moment, so a check that finishes quickly
    // is still noticed. It is reset before the second press, or the first run would vouch for it.
    QObject::connect(library, &LibraryModel::changed, [&] { sawBusy = sawBusy || library->checkingUpdates(); });
    press(qml.item("checkUpdatesButton"));
    EXPECT_TRUE(sawBusy);
    ASSERT_TRUE(test::runUntil([&] { return !library->checkingUpdates(); }));
    EXPECT_EQ(qml.item("freshnessLine")->property("text").toString(), "Перевірено о 09:05 · оновлень немає");

    // Published now; the window finds it only when asked.
    publish("1.4.0", next);
    sawBusy = false;
    press(qml.item("checkUpdatesButton"));
    EXPECT_TRUE(sawBusy);
    // Read straight after the press, before the event loop can deliver the server's answer, so the
    // line still speaks of the check in progress.
    EXPECT_EQ(library->freshnessLine(), "Перевіряю каталог…");
    // Both conditions are awaited together, because the update may be known a moment before the
    // check counts as finished, and the line below is compared in its final form.
    ASSERT_TRUE(test::runUntil([&] { return library->hasUpdates() && !library->checkingUpdates(); }));
    EXPECT_EQ(library->updateLines(), QStringList{"Writer: v1.3.0 → v1.4.0"});
    EXPECT_EQ(qml.item("freshnessLine")->property("text").toString(), "Перевірено о 09:05 · 1 оновлення доступне");
    qml.saveLightAndDark("library-update-found");
    EXPECT_EQ(store->readAll().find("writer")->version, "1.3.0") << "off by default: nothing installs itself";

    // On: what is pending installs itself, from the changed blocks only.
    QFile running(installedPath());  // what a running app has open
    ASSERT_TRUE(running.open(QIODevice::ReadOnly));
    const qsizetype before = nginx->requests().size();
    container->notifier(selectedTabProvider).setState(ShellTab::settings);
    // The switch does not exist until the Settings screen is built, so the lookup is tested for
    // null before its visibility is asked.
    ASSERT_TRUE(test::runUntil([&] { return qml.item("autoUpdatesSwitch") && qml.item("autoUpdatesSwitch")->isVisible(); }));
    EXPECT_FALSE(qml.item("autoUpdatesSwitch")->property("checked").toBool());
    QAccessibleInterface* toggle = QAccessible::queryAccessibleInterface(qml.item("autoUpdatesSwitch"));
    EXPECT_EQ(toggle->text(QAccessible::Name), "Встановлювати оновлення у фоні");
    toggle->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    // No update button is pressed: turning the switch on is what starts the installation, and the
    // store's version is the sign that it is complete.
    ASSERT_TRUE(test::runUntil([&] { return store->readAll().find("writer")->version == "1.4.0"; }));
    EXPECT_EQ(preferences->getString(AutoUpdatesController::kKey), "on");
    // Each tab's screen is made anew when it is shown.
    const auto libraryShown = [&] {
        container->notifier(selectedTabProvider).setState(ShellTab::library);
        EXPECT_TRUE(test::runUntil([&] {
            library = qobject_cast<LibraryModel*>(qml.find("libraryModel"));
            return library && library->state() == LibraryModel::State::Ready && !library->empty();
        }));
    };
    libraryShown();
    ASSERT_TRUE(test::runUntil([&] { return !library->backgroundNotice().isEmpty() && !library->hasUpdates(); }));
    // This model is new and was never given the fixed clock, so 09:05 can only come from the check
    // made before the tabs changed: the result is kept outside the model.
    EXPECT_EQ(library->freshnessLine(), "Перевірено о 09:05 · оновлень немає") << "the last check stays in sight";
    EXPECT_EQ(test::readFile(installedPath()), next);
    // The handle was not read before, so it starts at the beginning and returns the whole old
    // program.
    EXPECT_EQ(running.readAll(), old) << "the running app keeps its file";
    bool onlyRanges = false;
    const int64_t fetched = rangeBytesSince(before, &onlyRanges);
    EXPECT_TRUE(onlyRanges);
    // The limit is 12,192 bytes for 3,000 changed ones, against an artefact of about 2 MiB.
    EXPECT_LE(fetched, 3000 + 2 * 4096 + 1000);
    EXPECT_FALSE(QFileInfo::exists(installedPath() + ".started")) << "the new version waits for the next start";
    EXPECT_EQ(qml.item("backgroundNoticeText")->property("text").toString(),
              "Оновлено у фоні: Writer v1.3.0 → v1.4.0. Відкритий застосунок отримає нову версію під час наступного "
              "запуску.");
    QQuickItem* rollback = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        for (QQuickItem* i : qml.items("rollbackButton"))
            if (i->isVisible()) rollback = i;
        return rollback != nullptr;
    }));
    EXPECT_EQ(rollback->property("text").toString(), "Повернути v1.3.0");
    qml.saveLightAndDark("library-updated-in-background");

    // The Settings card counts the kept version and the artefact the update left.
    container->notifier(selectedTabProvider).setState(ShellTab::settings);
    // Both versions are 2,097,188 bytes long, so the line reads 2.0 MB for previous versions, 2.0
    // MB for downloads and 4.0 MB in all.
    const QString usage = SettingsModel::diskUsageText(old.size(), next.size());
    ASSERT_TRUE(test::runUntil([&] {
        for (QQuickItem* i : qml.items("systemValue"))
            if (i->property("text").toString() == usage) return true;
        return false;
    })) << usage.toStdString();
    qml.item("systemCard")->forceActiveFocus(Qt::TabFocusReason);  // the page scrolls to it
    qml.saveLightAndDark("settings-disk-and-auto-updates");

    // Back in one press; the notice goes when read.
    libraryShown();
    // The earlier button went with its screen. Without this reset the old pointer would end the
    // wait at once, and the press would go to a destroyed item.
    rollback = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        for (QQuickItem* i : qml.items("rollbackButton"))
            if (i->isVisible()) rollback = i;
        return rollback != nullptr;
    }));
    // Capturing starts before the rollback and before the second updater is made, so the line
    // awaited below cannot be missed.
    LogCapture log;
    press(rollback);
    ASSERT_TRUE(test::runUntil([&] { return store->readAll().find("writer")->version == "1.3.0"; }));
    EXPECT_EQ(test::readFile(installedPath()), old);
    // The next start does not undo the rollback.
    AutoUpdater nextStart(container);
    ASSERT_TRUE(test::runUntil([&] {
        return log.lines().join('\n').contains("writer 1.4.0 was rolled back; not installed in the background");
    })) << log.lines().join('\n').toStdString();
    EXPECT_EQ(store->readAll().find("writer")->version, "1.3.0");
    // The rollback does not clear the notice by itself: it is still shown here and goes only when
    // dismissed.
    press(qml.item("backgroundNoticeDismiss"));
    ASSERT_TRUE(test::runUntil([&] { return library->backgroundNotice().isEmpty(); }));
}

}  // namespace
