/*
 * These tests drive the install controller end to end: a local HTTP server serves the artefacts, a
 * temporary home folder receives them, and the installed shell scripts really run. A test builds a
 * catalog entry, asks the provider container for that entry's controller, awaits its calls and
 * then compares the shown state with the disk and the installed-apps record. Server, home,
 * preferences and container are shared within one test and rebuilt for the next. The container
 * captures the preferences when it is built, so a test that wants a clean record must replace the
 * preferences first and the container after.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "core/download/download_manager.h"
#include "core/installer/app_installer.h"
#include "core/installer/desktop_entries.h"
#include "core/installer/install_controller.h"
#include "core/launcher/app_launcher.h"
#include "core/platform/install_paths.h"
#include "core/storage/installed_apps_store.h"
#include "core/storage/preference_store.h"
#include "core/common/log.h"
#include "core/updates/pending_updates.h"
#include "support/http_server.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// A program that, when started, leaves a marker with its arguments in HOME.
const std::string kProgram = "#!/bin/sh\necho started > \"$HOME/writer-started\"\n";

// The order of the members is part of the design, because they are built from top to bottom and
// destroyed from bottom to top. The subscription goes before the states its callback writes and
// before the container it listens to, and the container goes before the server and the temporary
// folders.
class InstallControllerTest : public ::testing::Test {
protected:
    InstallControllerTest() {
        server.get("/artefacts/Writer-1.4.0.AppImage", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kProgram, "application/octet-stream");
        });
        // Sends 4096 bytes about every 20 ms and has no end of its own, so a download of it stays
        // in progress for as long as a test needs. A test that starts it has to cancel it, or
        // awaiting the run would not return.
        server.get("/slow/Writer-1.4.0.AppImage", [](const httplib::Request&, httplib::Response& res) {
            // Trickles until the client goes away.
            res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(20ms);
                // The result of the write is handed back to the server library: once the client is
                // gone it is false, which ends the provider and releases the server's thread.
                return sink.write(std::string(4096, 'x').data(), 4096);
            });
        });
        server.start();
    }

    // Builds the entry that the tests vary. With the defaults, size and digest both match
    // kProgram; a test that serves other bytes must set both, since the size here is taken from
    // kProgram even when a digest is passed.
    AppEntry app(const QString& path = "/artefacts/Writer-1.4.0.AppImage", std::optional<QString> digest = {},
                 InstallerKind kind = InstallerKind::appimage,
                 const QString& installed = "~/.local/share/ostrel/apps/Writer.AppImage") {
        PlatformRelease r;
        r.version = "1.4.0";
        // The slow artefact trickles on without end: no size to hold it to.
        r.sizeBytes = path.startsWith("/slow/") ? 0 : static_cast<int64_t>(kProgram.size());
        r.downloadUrl = server.url(path);
        r.sha256 = digest.value_or(test::sha256Hex(kProgram));
        r.installerKind = kind;
        r.installedAppPath = installed;
        // The file that is installed is also the one that is started. A test that wants the start
        // alone to go wrong changes this field afterwards and leaves the installed path as it is.
        r.launchExecutable = installed;
        AppEntry a;
        a.id = "writer";
        a.name = "Writer";
        // Every kind other than an AppImage is filed under "macos". A test that wants, say, a zip
        // on Linux has to rename the platform key itself, or the container would find no release
        // for its system.
        a.platforms.append({kind == InstallerKind::appimage ? "linux" : "macos", r});
        return a;
    }
    // Replaces the whole container, and with it every controller. The new one wraps whatever the
    // preferences pointer holds at this moment, so assign fresh preferences before calling this,
    // and close the subscription to the old container first.
    void useSystem(OsFamily os) {
        container = std::make_unique<ProviderContainer>(overrides(os));
    }
    std::vector<Override> overrides(OsFamily os) {
        const QString base = downloads.path();
        // All three folder lookups answer with the same temporary folder, so whichever one the
        // download manager asks, its files end up below it, where downloadedFiles() looks.
        DownloadFolders folders{[base]() -> std::optional<QString> { return base; }, [base] { return base; },
                                [base] { return base; }};
        return {osDetectorProvider.overrideWithValue(std::make_shared<const test::FixedOs>(os)),
                installedAppsStoreProvider.overrideWithValue(std::make_shared<InstalledAppsStore>(preferences)),
                downloadManagerProvider.overrideWithValue(std::make_shared<DownloadManager>(folders))};
    }
    // Watches the app's controller, recording every state it shows.
    InstallController& watch(const AppEntry& a) {
        // The fixture holds one subscription, and a second call replaces it; tests that watch two
        // entries at once keep their own. The recorded states are not cleared here, so saw() looks
        // back over every watch of the test. The returned controller belongs to the container and
        // is valid no longer than it lives there.
        subscription = container->listen(
            installControllerProvider(a), [this](const InstallState& s) { states.push_back(s); }, true);
        return container->notifier(installControllerProvider(a));
    }
    InstalledAppsStore& store() { return *container->read(installedAppsStoreProvider); }
    QString installedPath() const { return home.path() + "/.local/share/ostrel/apps/Writer.AppImage"; }
    template <class S>
    bool saw() const {
        // Searches the recorded history, not the present state, so a state shown for a moment
        // between two others still counts.
        return std::any_of(states.begin(), states.end(), [](const InstallState& s) { return std::holds_alternative<S>(s); });
    }
    InstallState current(const AppEntry& a) { return container->read(installControllerProvider(a)); }
    QStringList downloadedFiles() const {
        // Hidden files are listed too because partial downloads have names starting with a dot. An
        // empty list therefore means that neither a finished nor a half-written file remains; a
        // folder that was not created gives an empty list as well.
        return QDir(downloads.filePath("OstrelCentre/downloads")).entryList(QDir::Files | QDir::Hidden);
    }

    test::TempHome home;
    QTemporaryDir downloads;
    // Outlives the client's kept-alive connections (stopping waits for them otherwise).
    test::HttpServer server;
    std::shared_ptr<InMemoryPreferenceStore> preferences = std::make_shared<InMemoryPreferenceStore>();
    // The initialiser calls overrides(), which reads the downloads folder and the preferences.
    // Both have to stay declared above this line, or it would use members that are not built yet.
    std::unique_ptr<ProviderContainer> container = std::make_unique<ProviderContainer>(overrides(OsFamily::linux));
    std::vector<InstallState> states;
    // Declared last so that it is destroyed first: its callback appends to the states, which must
    // still exist for as long as it can be called.
    ProviderSubscription subscription;
};

TEST_F(InstallControllerTest, InstallsLaunchesAndRemovesAProgramForReal) {
    const AppEntry a = app();
    InstallController& controller = watch(a);
    // The controller works out its first state after it has been created, so the test waits for it
    // instead of reading it at once.
    ASSERT_TRUE(test::runUntil([&] { return current(a) == InstallState(InstallIdle{}); }));

    test::await(controller.startInstall());
    EXPECT_TRUE(saw<InstallDownloading>());
    EXPECT_TRUE(saw<InstallInstalling>());
    EXPECT_TRUE(saw<InstallSuccess>());
    EXPECT_EQ(current(a), InstallState(InstallIdle{true, "1.4.0", false}));
    EXPECT_EQ(store().readAll().find("writer")->version, "1.4.0");
    // The program runs as a process of its own, and awaiting the install does not promise that the
    // script has already written its marker. Hence the wait for the file.
    ASSERT_TRUE(test::runUntil([&] { return QFile::exists(home.path() + "/writer-started"); }))
        << "the freshly installed program was started";

    test::await(controller.uninstall());
    EXPECT_FALSE(QFileInfo::exists(installedPath()));
    EXPECT_EQ(store().readAll().find("writer"), nullptr);
    EXPECT_EQ(current(a), InstallState(InstallIdle{false, std::nullopt, false}));
}

TEST_F(InstallControllerTest, TheIdleStateComesFromTheDiskAndTheRecord) {
    struct Case {
        const char* name;
        std::optional<QString> recorded;
        bool onDisk;
        // The three values are: the program is on disk, the version the record names, and an
        // update is offered. The catalog has 1.4.0, so a record of 1.3.9 with the file present
        // gives {true, "1.3.9", true}. With the file gone the same record gives {false, "1.3.9",
        // false}: the version is still known, but there is nothing to update.
        InstallIdle expected;
    };
    const Case cases[] = {
        {"older record", "1.3.9", true, {true, "1.3.9", true}},
        {"same version", "1.4.0", true, {true, "1.4.0", false}},
        {"installed by hand", std::nullopt, true, {true, std::nullopt, false}},
        {"bundle deleted by hand", "1.3.9", false, {false, "1.3.9", false}},
        {"nothing", std::nullopt, false, {false, std::nullopt, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets an empty record and a new container, in this order, because the
        // container takes hold of the preferences when it is built. Otherwise the 1.3.9 of the
        // first case would still be recorded in "installed by hand".
        preferences = std::make_shared<InMemoryPreferenceStore>();
        useSystem(OsFamily::linux);
        if (c.recorded) test::await(store().markInstalled("writer", *c.recorded));
        // The home folder is shared by all cases, so the file of the case before has to go before
        // this case decides whether there is one.
        QFile::remove(installedPath());
        if (c.onDisk) {
            QDir().mkpath(QFileInfo(installedPath()).absolutePath());
            test::writeFile(installedPath(), "program");
        }
        const AppEntry a = app();
        watch(a);
        EXPECT_TRUE(test::runUntil([&] { return current(a) == InstallState(c.expected); }))
            << toString(current(a)).toStdString();
        // Closed here because the next round destroys the container this subscription belongs to.
        subscription.close();
    }
}

TEST_F(InstallControllerTest, EveryFailureEndsInItsMessage) {
    server.get("/missing/Writer-1.4.0.AppImage", test::HttpServer::reply(404, "", "text/plain"));
    // With a plain file named .local, no folder can be created below it. The last case installs to
    // ~/.local/apps and so fails when the folder is made, after its download passed the digest
    // check; the cases before it end earlier, for reasons of their own.
    test::writeFile(home.path() + "/.local", "a file where a folder should be");
    // Has the length and alphabet of a SHA-256 in hex but is not the digest of kProgram, so the
    // download completes and the comparison is what ends the run.
    const QString wrong(64, 'a');
    struct Case {
        AppEntry app;
        QString message;
        QString detail;
    };
    const Case cases[] = {
        {app("/missing/Writer-1.4.0.AppImage"), "Помилка завантаження: сервер відповів кодом 404 (Not Found)",
         "HTTP 404 Not Found · 127.0.0.1"},
        {app("/artefacts/Writer-1.4.0.AppImage", wrong),
         "Контрольна сума не збігається. Очікувано: " + wrong + ". Отримано: " + test::sha256Hex(kProgram) + "."},
        {app("/artefacts/Writer-1.4.0.AppImage", QString(64, '0')),
         "У каталозі немає контрольної суми для цієї збірки. Це блокує встановлення у релізі."},
        {app("/artefacts/Writer-1.4.0.AppImage", std::nullopt, InstallerKind::zip),
         "Формат ZIP поки не підтримується."},
        {app("/artefacts/Writer-1.4.0.AppImage", std::nullopt, InstallerKind::appimage, "~/.local/apps/Writer.AppImage"),
         "Несподівана помилка: cannot create folder " + home.path() + "/.local/apps",
         "cannot create folder " + home.path() + "/.local/apps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        AppEntry a = c.app;
        // app() files the zip case under "macos" while this container runs as Linux. With the key
        // renamed the release is found and the run gets as far as rejecting the format.
        a.platforms[0].first = "linux";
        InstallController& controller = watch(a);
        test::await(controller.startInstall());
        ASSERT_TRUE(std::holds_alternative<InstallFailure>(current(a))) << toString(current(a)).toStdString();
        const InstallFailure failure = std::get<InstallFailure>(current(a));
        EXPECT_EQ(failure.message, c.message);
        EXPECT_EQ(failure.detail, c.detail);
        // Checked after every case: however far a run came, a failed installation leaves no record
        // behind.
        EXPECT_TRUE(store().readAll().isEmpty());
        subscription.close();
    }
}

TEST_F(InstallControllerTest, CancellingADownloadEndsInItsMessageAndLeavesNoFile) {
    const AppEntry a = app("/slow/Writer-1.4.0.AppImage");
    InstallController& controller = watch(a);
    auto run = controller.startInstall();
    // Cancelling has to wait until the download is really under way, otherwise the test would say
    // nothing about stopping a transfer and clearing up its partial file.
    ASSERT_TRUE(test::runUntil([&] { return std::holds_alternative<InstallDownloading>(current(a)); }));
    controller.cancel();
    // The cancelled run finishes normally, with the outcome in the state and not in an exception.
    // Awaiting it also guarantees that the clean-up is over before the folder is listed.
    test::await(std::move(run));
    EXPECT_EQ(current(a), InstallState(InstallFailure{"Завантаження скасоване."}));
    EXPECT_TRUE(downloadedFiles().isEmpty());
}

// A user who leaves the page mid-download and comes back sees the same run and can cancel it;
// pressing install again while it runs starts nothing.
TEST_F(InstallControllerTest, ARunningInstallationOutlivesItsViewAndCannotStartTwice) {
    const AppEntry a = app("/slow/Writer-1.4.0.AppImage");
    InstallController& controller = watch(a);
    auto run = controller.startInstall();
    ASSERT_TRUE(test::runUntil([&] { return std::holds_alternative<InstallDownloading>(current(a)); }));
    // The first run has no end of its own, so this second call can be awaited just because it
    // returns without joining that run or starting another.
    auto again = controller.startInstall();
    test::await(std::move(again));

    subscription.close();  // the page is closed
    // Gives the container time to drop a controller that nobody watches. The check after it shows
    // that a running installation keeps its controller alive.
    test::runFor(100ms);
    ASSERT_TRUE(container->exists(installControllerProvider(a)));

    InstallController& returned = watch(a);  // and opened again
    EXPECT_EQ(&returned, &controller);
    EXPECT_TRUE(std::holds_alternative<InstallDownloading>(current(a)));
    // One request in total: neither the second press nor the reopened page led to another
    // download.
    EXPECT_EQ(server.requestCount(), 1u);
    returned.cancel();
    test::await(std::move(run));
    EXPECT_EQ(current(a), InstallState(InstallFailure{"Завантаження скасоване."}));

    // Once the run is over, an unwatched controller goes as usual.
    subscription.close();
    ASSERT_TRUE(test::runUntil([&] { return !container->exists(installControllerProvider(a)); }));
}

// Two apps whose download URLs end in the same name, installed at once: the
// second download takes the public name while the first is being put in place.
TEST_F(InstallControllerTest, AppsWhoseFilesShareANameEachInstallTheirOwnBytes) {
    // The two programs differ in their last line, so each has its own digest, and mixed-up files
    // would show both in the digest check and in the bytes read back at the end.
    const std::string first = kProgram + "# first\n", second = kProgram + "# second\n";
    // The handlers refer to local variables while the server lives longer than this function. That
    // holds because both runs are awaited below, so no request is open when the strings go.
    server.get("/a/linux.AppImage", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(first, "application/octet-stream");
    });
    server.get("/b/linux.AppImage", [&](const httplib::Request&, httplib::Response& res) {
        // Holds back the second answer so that this download finishes later than the first and
        // meets it while it is being installed.
        std::this_thread::sleep_for(150ms);
        res.set_content(second, "application/octet-stream");
    });
    AppEntry a = app("/a/linux.AppImage", test::sha256Hex(first));
    AppEntry b = app("/b/linux.AppImage", test::sha256Hex(second), InstallerKind::appimage,
                     "~/.local/share/ostrel/apps/Other.AppImage");
    // app() gives every entry the id "writer". Records and runs go by the id, so without another
    // one these would count as a single app and the second start would be refused.
    b.id = "other";
    b.platforms[0].second.sizeBytes = static_cast<int64_t>(second.size());
    a.platforms[0].second.sizeBytes = static_cast<int64_t>(first.size());

    // The fixture has room for one subscription, so both watches are kept in local variables. They
    // end before the container does.
    ProviderSubscription watchA = container->listen(installControllerProvider(a), [](const InstallState&) {}, true);
    ProviderSubscription watchB = container->listen(installControllerProvider(b), [](const InstallState&) {}, true);
    auto runA = container->notifier(installControllerProvider(a)).startInstall();
    auto runB = container->notifier(installControllerProvider(b)).startInstall();
    test::await(std::move(runA));
    test::await(std::move(runB));

    EXPECT_EQ(test::readFile(installedPath()).toStdString(), first);
    EXPECT_EQ(test::readFile(home.path() + "/.local/share/ostrel/apps/Other.AppImage").toStdString(), second);
    EXPECT_EQ(store().readAll().find("writer")->version, "1.4.0");
    EXPECT_EQ(store().readAll().find("other")->version, "1.4.0");
    // The public name holds the last download; the private names are gone.
    EXPECT_EQ(downloadedFiles(), QStringList{"linux.AppImage"});
}

TEST_F(InstallControllerTest, OnMacosAnImageIsInstalledRecordedAndOpenedAndAPackageHandedOff) {
    test::MacTools tools;
    useSystem(OsFamily::macos);
    QTemporaryDir content;
    QDir().mkpath(content.filePath("Writer.app/Contents/MacOS"));
    test::writeFile(content.filePath("Writer.app/Contents/MacOS/Writer"), "binary");
    // The archive is written next to the folder and not into it, so that it does not become part
    // of what it is packing.
    test::packImage(content.path(), content.filePath("../writer-image.tar"));
    const std::string image = test::readFile(content.filePath("../writer-image.tar")).toStdString();
    // The archive lies outside the temporary folder, whose own clean-up would not reach it. Its
    // bytes are already in memory, and the server answers from there.
    QFile::remove(content.filePath("../writer-image.tar"));
    server.get("/mac/Writer-1.4.0.dmg", [image](const httplib::Request&, httplib::Response& res) {
        res.set_content(image, "application/octet-stream");
    });

    AppEntry dmg = app("/mac/Writer-1.4.0.dmg", test::sha256Hex(image), InstallerKind::dmg, "~/Applications/Writer.app");
    dmg.platforms[0].second.sizeBytes = static_cast<int64_t>(image.size());
    test::await(watch(dmg).startInstall());
    EXPECT_EQ(current(dmg), InstallState(InstallIdle{true, "1.4.0", false}));
    EXPECT_TRUE(QFileInfo::exists(home.path() + "/Applications/Writer.app/Contents/MacOS/Writer"));
    // The last tool call, the one that opens the app, can come after the awaited run has returned,
    // so the test waits until four calls are recorded before it looks at the last.
    ASSERT_TRUE(test::runUntil([&] { return tools.calls().size() == 4; }));
    EXPECT_EQ(tools.calls().last(), "open " + home.path() + "/Applications/Writer.app");
    subscription.close();

    // The package part starts with an empty record and a new container. Otherwise the "writer"
    // entry left by the image above would hide whether the package run recorded anything.
    preferences = std::make_shared<InMemoryPreferenceStore>();
    useSystem(OsFamily::macos);
    // The same bytes are offered again, this time as a package: the installer kind in the catalog
    // decides what happens to them. A package is handed to the system, so the hub cannot know how
    // it ended, and shows the handed-off state without recording a version.
    AppEntry pkg = app("/mac/Writer-1.4.0.dmg", test::sha256Hex(image), InstallerKind::pkg, "~/Applications/Other.app");
    pkg.platforms[0].second.sizeBytes = static_cast<int64_t>(image.size());
    test::await(watch(pkg).startInstall());
    EXPECT_EQ(current(pkg), InstallState(InstallHandedOff{InstallOutcome::handedOff().message}));
    EXPECT_TRUE(store().readAll().isEmpty());
}

TEST_F(InstallControllerTest, AnAppWithoutAReleaseHereHasNoController) {
    AppEntry a = app();
    a.platforms[0].first = "windows";
    try {
        // The failure comes from building the controller, not from using it: reading the provider
        // already throws when the entry has no release for the detected system. The message names
        // the app's id and the system.
        container->read(installControllerProvider(a));
        FAIL() << "a controller was built";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "No release of writer for OsFamily.linux");
    }
}

TEST_F(InstallControllerTest, AnUnparsableUrlRaisesAndChangesNothing) {
    AppEntry a = app();
    a.platforms[0].second.downloadUrl = "http://[broken/Writer.AppImage?sig=s3cr3t";
    InstallController& controller = watch(a);
    // Waits until the controller has shown a state, so that the comparison below is made against a
    // settled one.
    ASSERT_TRUE(test::runUntil([&] { return states.size() >= 1; }));
    const InstallState before = current(a);
    try {
        // A URL that cannot be parsed is raised to the caller instead of becoming a failure state.
        // Its text ends before the question mark, so the query does not reach logs or messages.
        test::await(controller.startInstall());
        ADD_FAILURE() << "a broken URL was taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "not a download URL: http://[broken/Writer.AppImage") << "a signed query is a secret";
    }
    EXPECT_EQ(current(a), before);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(InstallControllerTest, TheFileNameComesFromTheUrlButNeverLeavesTheFolder) {
    InstallController& controller = watch(app());
    // The name is the last part of the path, decoded, without the query. It is judged after
    // decoding: "..%2F..%2F.bashrc" becomes "../../.bashrc", "%2E%2E" becomes ".." and "a%5Cb.exe"
    // holds a backslash, so all three give way to id and version, "writer-1.4.0". The long one has
    // 250 + 9 = 259 characters, more than the 255 bytes common file systems allow in a name.
    const std::pair<std::string, const char*> cases[] = {
        {"https://cdn.example/apps/Tamrin-1.4.0.dmg?sig=abc", "Tamrin-1.4.0.dmg"},
        {"https://cdn.example/apps/Tamrin%201.4.0.dmg", "Tamrin 1.4.0.dmg"},
        {"https://cdn.example", "writer-1.4.0"},
        {"https://cdn.example/", "writer-1.4.0"},
        {"https://cdn.example/apps/..%2F..%2F.bashrc", "writer-1.4.0"},
        {"https://cdn.example/apps/%2E%2E", "writer-1.4.0"},
        {"https://cdn.example/apps/a%5Cb.exe", "writer-1.4.0"},
        {"https://cdn.example/apps/" + std::string(250, 'w') + ".AppImage", "writer-1.4.0"},
    };
    for (const auto& [url, name] : cases) EXPECT_EQ(controller.filenameFromUrl(QString::fromStdString(url)), name) << url;
}

// A catalog that names a user's file, or a place outside the home folder, as
// the app's place: refused before a byte is fetched, the file untouched.
TEST_F(InstallControllerTest, WhereTheAppGoesIsCheckedBeforeAnythingIsFetched) {
    QDir().mkpath(home.path() + "/Documents");
    test::writeFile(home.path() + "/.bashrc", "export EDITOR=vi\n");
    test::writeFile(home.path() + "/Documents/notes.txt", "notes");
    // This place is an ordinary one inside the home folder. What rules it out is that a file
    // already lies there and no record says the hub put it there.
    QDir().mkpath(home.path() + "/Apps");
    test::writeFile(home.path() + "/Apps/Writer.AppImage", "someone else's file");
    // The places differ in why they are refused: two are files of the user's, one lies outside the
    // home folder, one reaches .bashrc by way of "..", and one is taken by a file the hub does not
    // know.
    for (const QString& place : {QString("~/.bashrc"), QString("~/Documents/notes.txt"), QString("/tmp/Writer.AppImage"),
                                 QString("~/Apps/../.bashrc"), QString("~/Apps/Writer.AppImage")}) {
        SCOPED_TRACE(place.toStdString());
        const AppEntry a = app("/artefacts/Writer-1.4.0.AppImage", std::nullopt, InstallerKind::appimage, place);
        InstallController& controller = watch(a);
        test::await(controller.startInstall());
        ASSERT_TRUE(std::holds_alternative<InstallFailure>(current(a))) << toString(current(a)).toStdString();
        EXPECT_TRUE(std::get<InstallFailure>(current(a)).message.startsWith(
            "Каталог вказує небезпечне місце для встановлення: " + expandHome(place) + " ("));
        subscription.close();
    }
    // Counts all five attempts together: the place is judged before the server is asked for
    // anything.
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(test::readFile(home.path() + "/.bashrc"), "export EDITOR=vi\n");
    EXPECT_EQ(test::readFile(home.path() + "/Documents/notes.txt"), "notes");
    EXPECT_EQ(test::readFile(home.path() + "/Apps/Writer.AppImage"), "someone else's file");
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/writer-started"));
    EXPECT_TRUE(store().readAll().isEmpty());

    // A record without the file the hub put there (one made before the hub
    // kept them, or a file swapped in since) makes nobody's file the hub's.
    const QString place = home.path() + "/Apps/Writer.AppImage";
    test::await(store().markInstalled("writer", "1.3.0"));
    const AppEntry recorded = app("/artefacts/Writer-1.4.0.AppImage", std::nullopt, InstallerKind::appimage,
                                  "~/Apps/Writer.AppImage");
    test::await(watch(recorded).startInstall());
    ASSERT_TRUE(std::holds_alternative<InstallFailure>(current(recorded))) << toString(current(recorded)).toStdString();
    EXPECT_EQ(test::readFile(place), "someone else's file");
    subscription.close();

    // Once the record names the very file there, it is the hub's own to update.
    test::await(store().markInstalled("writer", "1.3.0", test::fileRecordOf(place)));
    test::await(watch(recorded).startInstall());
    // The replaced file is kept and goes by the version in its record. That is why 1.3.0 is
    // offered as the previous version, whatever the bytes of that file were.
    EXPECT_EQ(current(recorded), InstallState(InstallIdle{true, "1.4.0", false, {}, {}, "1.3.0"}));
    EXPECT_EQ(test::readFile(home.path() + "/Apps/Writer.AppImage").toStdString(), kProgram);
}

// Deleting can fail (a file the system will not let go): the app stays recorded
// and the user is told, instead of a record that no longer knows its version.
TEST_F(InstallControllerTest, ARemovalThatFailsKeepsTheRecordAndSaysWhy) {
    const AppEntry a = app();
    InstallController& controller = watch(a);
    test::await(controller.startInstall());
    ASSERT_EQ(current(a), InstallState(InstallIdle{true, "1.4.0", false}));
    // Undeletable even for root: immutable where the file system allows it,
    // else a folder without write access.
    const QString folder = QFileInfo(installedPath()).absolutePath();
    // The immutable flag needs both the right to set it and a file system that knows it; the
    // shell's exit code tells whether it took.
    const bool immutable = test::sh("chattr +i \"$1\" 2>/dev/null", {installedPath()}) == 0;
    // Removing a file needs write permission on its folder, not on the file itself, so taking that
    // away from the folder is enough for an ordinary user.
    if (!immutable) QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    struct Restore {
        QString file, folder;
        // A destructor, because the assertions and the skip below leave the function early.
        // Without this on every way out, the temporary home could not be deleted. Clearing a flag
        // that was not set does no harm.
        ~Restore() {
            test::sh("chattr -i \"$1\" 2>/dev/null", {file});
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    } restore{installedPath(), folder};
    // Permissions do not hold root back. If the file can be removed in spite of the closed folder,
    // this machine has no way to make a removal fail, and there is nothing to test.
    if (!immutable && QFile(installedPath()).remove()) GTEST_SKIP() << "nothing here makes a file undeletable";

    test::await(controller.uninstall());
    ASSERT_TRUE(std::holds_alternative<InstallFailure>(current(a))) << toString(current(a)).toStdString();
    EXPECT_TRUE(std::get<InstallFailure>(current(a)).message.startsWith("Не вдалося видалити застосунок: "));
    EXPECT_TRUE(QFileInfo::exists(installedPath()));
    ASSERT_NE(store().readAll().find("writer"), nullptr);
    EXPECT_EQ(store().readAll().find("writer")->version, "1.4.0");
}

// A background catalog load changes the app's entry while it installs: the
// views' new controller shows the same run, cancels it, and a second press
// starts nothing (no second download, no "another process" message).
TEST_F(InstallControllerTest, ARunBelongsToItsAppAcrossCatalogReloads) {
    const AppEntry before = app("/slow/Writer-1.4.0.AppImage");
    InstallController& running = watch(before);
    auto run = running.startInstall();
    ASSERT_TRUE(test::runUntil([&] { return std::holds_alternative<InstallDownloading>(current(before)); }));

    AppEntry reloaded = before;
    // Any change in the entry, even in its description, makes it another key for the provider, and
    // so another controller. What ties the two controllers together is the app's id, which stays
    // the same.
    reloaded.tagline = "Новий опис після перезавантаження каталогу";
    // Declared before the subscription whose callback fills it, so that it is destroyed after it.
    std::vector<InstallState> seen;
    ProviderSubscription page =
        container->listen(installControllerProvider(reloaded), [&](const InstallState& s) { seen.push_back(s); }, true);
    InstallController& shown = container->notifier(installControllerProvider(reloaded));
    ASSERT_NE(&shown, &running);
    EXPECT_TRUE(std::holds_alternative<InstallDownloading>(current(reloaded)));
    const size_t reports = seen.size();
    // One state on its own could be just a copy of the run taken when the page opened. At least
    // three more show that the new controller goes on following progress that the old one started.
    ASSERT_TRUE(test::runUntil([&] { return seen.size() > reports + 2; })) << "progress goes on showing";
    EXPECT_TRUE(std::holds_alternative<InstallDownloading>(seen.back()));

    test::await(shown.startInstall());
    // While the app's run is going on, a removal through the other controller returns without
    // doing anything, just like the second start above it.
    test::await(shown.uninstall());
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_TRUE(std::holds_alternative<InstallDownloading>(current(reloaded)));

    // The run was started by the other controller, yet this one can stop it, and the cancelled
    // state appears here as well.
    shown.cancel();
    test::await(std::move(run));
    EXPECT_EQ(current(reloaded), InstallState(InstallFailure{"Завантаження скасоване."}));

    // Once it ended, the new entry's controller runs its own installs.
    reloaded.platforms[0].second.downloadUrl = server.url("/artefacts/Writer-1.4.0.AppImage");
    ProviderSubscription fresh = container->listen(installControllerProvider(reloaded), [](const InstallState&) {}, true);
    test::await(container->notifier(installControllerProvider(reloaded)).startInstall());
    EXPECT_EQ(current(reloaded), InstallState(InstallIdle{true, "1.4.0", false}));
}

// The app is in place and recorded; only starting it failed: that is what the user is told.
TEST_F(InstallControllerTest, AnAppThatDoesNotStartIsStillInstalled) {
    AppEntry a = app();
    // The program is still installed to its usual place, and only the path used for starting
    // points to nothing. So download, placing and recording succeed, and the start is the one step
    // that goes wrong.
    a.platforms[0].second.launchExecutable = "~/.local/share/ostrel/apps/missing/Writer";
    test::await(watch(a).startInstall());
    ASSERT_TRUE(std::holds_alternative<InstallFailure>(current(a))) << toString(current(a)).toStdString();
    EXPECT_TRUE(std::get<InstallFailure>(current(a)).message.startsWith(InstallController::kInstalledButNotStarted));
    EXPECT_TRUE(QFileInfo::exists(installedPath()));
    EXPECT_EQ(store().readAll().find("writer")->version, "1.4.0");
}

// A start from the idle state that fails says why and keeps the app's buttons;
// the next start that works clears it.
TEST_F(InstallControllerTest, AStartThatFailsIsToldInTheIdleState) {
    const AppEntry a = app();
    InstallController& controller = watch(a);
    test::await(controller.startInstall());
    ASSERT_EQ(current(a), InstallState(InstallIdle{true, "1.4.0", false}));

    // Replaces the installed program with one that prints to stderr and exits with 1. Its own
    // words become the detail, and the message puts the app's name in front of them. The state
    // stays idle, with version and installed flag unchanged, so the page keeps its buttons.
    test::writeFile(installedPath(), "#!/bin/sh\necho 'Gtk-WARNING: cannot open display' >&2\nexit 1\n");
    test::await(controller.launch());
    EXPECT_EQ(current(a), InstallState(InstallIdle{true, "1.4.0", false,
                                                   "Writer не запустився: Gtk-WARNING: cannot open display",
                                                   "Gtk-WARNING: cannot open display"}));

    test::writeFile(installedPath(), QByteArray::fromStdString(kProgram));
    test::await(controller.launch());
    EXPECT_EQ(current(a), InstallState(InstallIdle{true, "1.4.0", false}));
}

// An installed AppImage is in the desktop's menu: an entry the desktop's own
// validator accepts and its own launcher starts, whatever the path holds;
// removing the app takes the entry and the icon away.
TEST_F(InstallControllerTest, AnInstalledAppImageIsInTheDesktopsMenuUntilRemoved) {
    // The name holds characters with a meaning of their own in an Exec line: space, both quotes,
    // dollar, backtick, backslash and percent. Each needs the right quoting or doubling, or the
    // desktop's launcher would look for a different path.
    AppEntry a = app("/artefacts/Writer-1.4.0.AppImage", std::nullopt, InstallerKind::appimage,
                     "~/My Apps/Writer's \"draft\" $HOME `x` \\ 100%.AppImage");
    a.tagline = "Тиха кімната для роману";
    a.accentColor = "#7A3E2B";
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString entry = data + "/applications/ostrel-writer.desktop";
    const QString icon = data + "/icons/hicolor/scalable/apps/ostrel-writer.svg";
    InstallController& controller = watch(a);
    test::await(controller.startInstall());
    ASSERT_EQ(current(a), InstallState(InstallIdle{true, "1.4.0", false})) << toString(current(a)).toStdString();
    ASSERT_TRUE(test::runUntil([&] { return QFile::exists(home.path() + "/writer-started"); }));
    // The installation started the program once already. Its marker is awaited and then removed,
    // so that the next one to appear can only come from a start through the desktop entry.
    QFile::remove(home.path() + "/writer-started");

    const QString text = QString::fromUtf8(test::readFile(entry));
    for (const char* line : {"Name=Writer\n", "Comment=Тиха кімната для роману\n", "Icon=ostrel-writer\n",
                             "X-Ostrel-App-Id=writer\n", "StartupNotify=true\n", "Categories=Office;\n"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line << "\n" << text.toStdString();
    EXPECT_TRUE(test::readFile(icon).contains(">W</text>"));

    QProcess validate;
    // Merges stderr into the output that is read below, so that the empty text expected there
    // covers warnings and hints as well as errors.
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start("desktop-file-validate", {entry});
    ASSERT_TRUE(validate.waitForFinished(30'000)) << "desktop-file-validate (scripts/setup installs it)";
    EXPECT_EQ(validate.exitCode(), 0);
    EXPECT_EQ(validate.readAll().toStdString(), "");

    QProcess launch;
    launch.setProcessChannelMode(QProcess::ForwardedChannels);
    launch.start("gio", {"launch", entry});
    ASSERT_TRUE(launch.waitForFinished(30'000)) << "gio (scripts/setup installs it)";
    EXPECT_TRUE(test::runUntil([&] { return QFile::exists(home.path() + "/writer-started"); }, 10s))
        << "the desktop's launcher started the app from its entry";

    test::await(controller.uninstall());
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_FALSE(QFileInfo::exists(icon));
}

// The same app at another version, served from its own address.
AppEntry atVersion(AppEntry a, const QString& version, const QString& url, const std::string& program) {
    PlatformRelease& r = a.platforms[0].second;
    r.version = version;
    r.downloadUrl = url;
    r.sha256 = test::sha256Hex(program);
    r.sizeBytes = static_cast<int64_t>(program.size());
    return a;
}

// Adds a comment line to the first program: it behaves the same and leaves the same marker, but
// its bytes, size and digest differ. It must stay below kProgram, because constants in one file
// are initialised in the order they are written.
const std::string kNewProgram = kProgram + "# 2.0.0\n";

// A writer whose editor broke after an update goes back to the version before,
// sees the update offered again, and can take it again.
TEST_F(InstallControllerTest, AnUpdateCanBeRolledBackAndTakenAgain) {
    server.get("/artefacts/Writer-2.0.0.AppImage", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kNewProgram, "application/octet-stream");
    });
    const QString previous = home.path() + "/.local/share/OstrelCentre/previous/writer";
    const auto kept = [&] { return test::readFile(previous + "/Writer.AppImage").toStdString(); };
    const auto keptRecord = [&] { return test::readFile(previous + "/generation.json"); };
    // Identifies a file by its inode number. A rename keeps that number while a copy gets a new
    // one, so equal numbers before and after the update show that the old program was moved.
    const auto inode = [](const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
    };
    const AppEntry first = app();
    test::await(watch(first).startInstall());
    ASSERT_EQ(current(first), InstallState(InstallIdle{true, "1.4.0", false}));
    EXPECT_FALSE(QFileInfo::exists(previous)) << "a first installation replaces nothing";
    const ino_t firstFile = inode(installedPath());

    // The catalog brings 2.0.0: the update keeps 1.4.0, moved aside.
    const AppEntry second = atVersion(app(), "2.0.0", server.url("/artefacts/Writer-2.0.0.AppImage"), kNewProgram);
    InstallController& controller = watch(second);
    // The entry with the new version has a controller of its own, which reads disk and record
    // afresh: 1.4.0 is installed, the catalog offers 2.0.0, so an update is shown.
    ASSERT_TRUE(test::runUntil([&] { return current(second) == InstallState(InstallIdle{true, "1.4.0", true}); }));
    test::await(controller.startInstall());
    EXPECT_EQ(current(second), InstallState(InstallIdle{true, "2.0.0", false, {}, {}, "1.4.0"}));
    EXPECT_EQ(test::readFile(installedPath()).toStdString(), kNewProgram);
    EXPECT_EQ(kept(), kProgram);
    EXPECT_EQ(inode(previous + "/Writer.AppImage"), firstFile) << "moved, never copied";
    EXPECT_EQ(keptRecord(), R"({"version":"1.4.0"})");

    // A rollback is a swap: the kept program goes in place and the one it replaces becomes the
    // kept one. Versions move with the files, so 1.4.0 is installed, 2.0.0 is kept, and the update
    // flag is set again because the catalog still says 2.0.0.
    test::await(controller.rollback());
    EXPECT_EQ(current(second), InstallState(InstallIdle{true, "1.4.0", true, {}, {}, "2.0.0"}));
    EXPECT_EQ(test::readFile(installedPath()).toStdString(), kProgram);
    EXPECT_EQ(store().readAll().find("writer")->version, "1.4.0");
    EXPECT_EQ(kept(), kNewProgram);
    EXPECT_EQ(keptRecord(), R"({"version":"2.0.0"})");
    Catalog catalog;
    catalog.apps = {second};
    // The search for pending updates is separate from the controller's own state. It has to come
    // to the same answer after a rollback, 1.4.0 installed and 2.0.0 on offer.
    const QList<PendingUpdate> pending = test::await(findPendingUpdates(
        catalog, OsFamily::linux, container->read(appLauncherProvider), container->read(installedAppsStoreProvider)));
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending[0].installedVersion, "1.4.0");
    EXPECT_EQ(pending[0].release.version, "2.0.0");

    // Taken again: 2.0.0 is downloaded anew and 1.4.0 is the kept one again.
    test::await(controller.startInstall());
    EXPECT_EQ(current(second), InstallState(InstallIdle{true, "2.0.0", false, {}, {}, "1.4.0"}));
    EXPECT_EQ(test::readFile(installedPath()).toStdString(), kNewProgram);
    EXPECT_EQ(kept(), kProgram);
    EXPECT_EQ(keptRecord(), R"({"version":"1.4.0"})");
    // One entry here and one file beside the installed program: several updates and swaps leave no
    // temporary names behind. Hidden files are included because such names could start with a dot.
    EXPECT_EQ(QDir(QFileInfo(previous).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"writer"});
    EXPECT_EQ(QDir(QFileInfo(installedPath()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"Writer.AppImage"});

    // Removing the app removes what was kept of it.
    test::await(controller.uninstall());
    EXPECT_FALSE(QFileInfo::exists(installedPath()));
    EXPECT_FALSE(QFileInfo::exists(previous));
    EXPECT_EQ(current(second), InstallState(InstallIdle{false, std::nullopt, false}));
}

// An update gives back the download of the version it replaced, a removal
// the app's own: the downloads folder holds no finished artefact for good.
TEST_F(InstallControllerTest, DownloadsGoWithTheVersionTheyInstalled) {
    server.get("/artefacts/Writer-2.0.0.AppImage", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kNewProgram, "application/octet-stream");
    });
    test::await(watch(app()).startInstall());
    EXPECT_EQ(downloadedFiles(), QStringList{"Writer-1.4.0.AppImage"});
    const AppEntry second = atVersion(app(), "2.0.0", server.url("/artefacts/Writer-2.0.0.AppImage"), kNewProgram);
    InstallController& controller = watch(second);
    ASSERT_TRUE(test::runUntil([&] { return current(second) == InstallState(InstallIdle{true, "1.4.0", true}); }));
    test::await(controller.startInstall());
    ASSERT_EQ(current(second), InstallState(InstallIdle{true, "2.0.0", false, {}, {}, "1.4.0"}));
    // The 1.4.0 download was still there after its installation. It goes when 2.0.0 takes its
    // place, so at most the installed version's own download remains.
    EXPECT_EQ(downloadedFiles(), QStringList{"Writer-2.0.0.AppImage"});
    EXPECT_EQ(test::readFile(home.path() + "/.local/share/OstrelCentre/previous/writer/Writer.AppImage").toStdString(),
              kProgram)
        << "the kept version stays, for a rollback";

    // A file that took the download's name meanwhile is someone else's: it stays.
    const QString name = downloads.filePath("OstrelCentre/downloads/Writer-2.0.0.AppImage");
    // Removing and writing anew puts a different file under the same name. The hub has to
    // recognise its download by more than the name, or the removal below would delete this one.
    QFile::remove(name);
    test::writeFile(name, "another download of that name");
    test::await(controller.uninstall());
    EXPECT_EQ(current(second), InstallState(InstallIdle{false, std::nullopt, false}));
    EXPECT_EQ(test::readFile(name), "another download of that name");
    QFile::remove(name);
    // The same steps without the swapped file: now the download is the hub's own, and uninstalling
    // leaves the folder empty.
    test::await(watch(second).startInstall());
    test::await(controller.uninstall());
    EXPECT_TRUE(downloadedFiles().isEmpty()) << downloadedFiles().join(", ").toStdString();
}

// The hub's file swapped for someone else's after the update: neither a
// rollback nor a removal touches it, and the record keeps saying what is known.
TEST_F(InstallControllerTest, ARollbackOrRemovalLeavesAFileTheHubDidNotPutThere) {
    server.get("/artefacts/Writer-2.0.0.AppImage", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kNewProgram, "application/octet-stream");
    });
    test::await(watch(app()).startInstall());
    const AppEntry second = atVersion(app(), "2.0.0", server.url("/artefacts/Writer-2.0.0.AppImage"), kNewProgram);
    InstallController& controller = watch(second);
    ASSERT_TRUE(test::runUntil([&] { return current(second) == InstallState(InstallIdle{true, "1.4.0", true}); }));
    test::await(controller.startInstall());
    ASSERT_EQ(current(second), InstallState(InstallIdle{true, "2.0.0", false, {}, {}, "1.4.0"}));

    // Removed first, so that the text lands in a new file at the old path and not in the file the
    // hub installed.
    QFile::remove(installedPath());
    test::writeFile(installedPath(), "my notes, saved under the program's name");
    // The swap would move the user's notes into the kept folder, so it is refused. The refusal
    // shows as a failure state, and the removal tried after it must come to the same result by
    // itself.
    test::await(controller.rollback());
    EXPECT_TRUE(std::holds_alternative<InstallFailure>(current(second))) << toString(current(second)).toStdString();
    test::await(controller.uninstall());
    ASSERT_TRUE(std::holds_alternative<InstallFailure>(current(second))) << toString(current(second)).toStdString();
    EXPECT_TRUE(std::get<InstallFailure>(current(second)).message.startsWith("Не вдалося видалити застосунок: "));
    EXPECT_EQ(test::readFile(installedPath()), "my notes, saved under the program's name");
    // Since nothing was removed or swapped, the record still names 2.0.0, the last version the hub
    // itself put there.
    EXPECT_EQ(store().readAll().find("writer")->version, "2.0.0");
}

// Pressed as soon as the updated app shows as installed, while the update's
// run still watches it start: the rollback waits for that instead of being lost.
TEST_F(InstallControllerTest, ARollbackRightAfterAnUpdateWaitsForItsStart) {
    const std::string staying = kProgram + "sleep 3\n";  // still running when the watch ends
    server.get("/artefacts/Writer-2.0.0.AppImage", [staying](const httplib::Request&, httplib::Response& res) {
        res.set_content(staying, "application/octet-stream");
    });
    test::await(watch(app()).startInstall());
    const AppEntry second = atVersion(app(), "2.0.0", server.url("/artefacts/Writer-2.0.0.AppImage"), staying);
    InstallController& controller = watch(second);
    auto update = controller.startInstall();
    // The installed state is shown before the update's run is over, as the run still watches the
    // new program. The busy check right after this makes sure that the rollback really falls into
    // that gap.
    ASSERT_TRUE(test::runUntil([&] { return current(second) == InstallState(InstallIdle{true, "2.0.0", false, {}, {}, "1.4.0"}); }));
    ASSERT_TRUE(controller.busy());
    // Returns after both steps: the wait for the update's run and then the swap. That is why the
    // controller is no longer busy and 1.4.0 is already in place.
    test::await(controller.rollback());
    EXPECT_FALSE(controller.busy());
    EXPECT_EQ(current(second), InstallState(InstallIdle{true, "1.4.0", true, {}, {}, "2.0.0"}));
    EXPECT_EQ(test::readFile(installedPath()).toStdString(), kProgram);
    // The run has ended by now; awaiting it collects its result, so that an exception from it
    // would not go unnoticed.
    test::await(std::move(update));
}

// The hub's data folder on another file system than the app: the update goes
// ahead without keeping anything, and a swap that cannot be done leaves the
// installed version and its record as they were.
TEST_F(InstallControllerTest, AnotherFileSystemKeepsNothingAndAFailedSwapChangesNothing) {
    QTemporaryDir otherDisk(QStringLiteral("/dev/shm/ostrel-test-XXXXXX"));
    struct stat homeStat {}, shmStat {};
    // A rename fails between file systems only when the device numbers differ. Where home and
    // /dev/shm share one, or either cannot be examined, the situation does not arise.
    if (!otherDisk.isValid() || ::stat(QFile::encodeName(home.path()).constData(), &homeStat) != 0 ||
        ::stat(QFile::encodeName(otherDisk.path()).constData(), &shmStat) != 0 || homeStat.st_dev == shmStat.st_dev)
        GTEST_SKIP() << "no second file system (/dev/shm)";
    server.get("/artefacts/Writer-2.0.0.AppImage", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kNewProgram, "application/octet-stream");
    });
    std::vector<Override> elsewhere = overrides(OsFamily::linux);
    // Only the place for kept versions moves to the other disk; home, downloads and record stay
    // where the other tests have them. The container has to be replaced before the first
    // controller is asked for.
    elsewhere.push_back(appInstallerProvider.overrideWithValue(std::make_shared<const AppInstaller>(
        OsFamily::linux, MacBundleTrust{}, PreviousGenerations(otherDisk.path()))));
    container = std::make_unique<ProviderContainer>(std::move(elsewhere));
    test::await(watch(app()).startInstall());
    const AppEntry second = atVersion(app(), "2.0.0", server.url("/artefacts/Writer-2.0.0.AppImage"), kNewProgram);
    InstallController& controller = watch(second);
    LogCapture log;
    test::await(controller.startInstall());
    // The state names no previous version: the old program could not be renamed to the other disk,
    // and it is given up instead of copied. Keeping it is a convenience, so the update itself
    // still succeeds.
    EXPECT_EQ(current(second), InstallState(InstallIdle{true, "2.0.0", false}));
    EXPECT_EQ(test::readFile(installedPath()).toStdString(), kNewProgram);
    EXPECT_TRUE(QDir(otherDisk.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_TRUE(log.lines().filter("[Install] no previous version of writer kept: rename ").size() == 1)
        << log.lines().join('\n').toStdString();
    EXPECT_EQ(QDir(QFileInfo(installedPath()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"Writer.AppImage"});

    // A kept version that is there all the same (put there by hand) cannot be swapped across.
    QDir().mkpath(otherDisk.filePath("writer"));
    // Program and record are what the hub itself would have written, so the refresh below offers
    // 1.4.0. The offer looks at the kept folder alone; that the swap is impossible shows only when
    // it is tried.
    test::writeFile(otherDisk.filePath("writer/Writer.AppImage"), QByteArray::fromStdString(kProgram));
    test::writeFile(otherDisk.filePath("writer/generation.json"), R"({"version":"1.4.0"})");
    test::await(controller.refresh());
    ASSERT_EQ(current(second), InstallState(InstallIdle{true, "2.0.0", false, {}, {}, "1.4.0"}));
    test::await(controller.rollback());
    ASSERT_TRUE(std::holds_alternative<InstallFailure>(current(second))) << toString(current(second)).toStdString();
    EXPECT_EQ(std::get<InstallFailure>(current(second)).message, AppInstaller::kRollbackFailed);
    // This is the system's text for a rename across file systems. It goes into the detail, while
    // the message is the controller's fixed sentence.
    EXPECT_TRUE(std::get<InstallFailure>(current(second)).detail.contains("Invalid cross-device link"))
        << std::get<InstallFailure>(current(second)).detail.toStdString();
    // Both sides are compared after the failed swap: installed program and record still stand at
    // 2.0.0, and the kept folder still holds 1.4.0 with its own record.
    EXPECT_EQ(test::readFile(installedPath()).toStdString(), kNewProgram);
    EXPECT_EQ(store().readAll().find("writer")->version, "2.0.0");
    EXPECT_EQ(test::readFile(otherDisk.filePath("writer/Writer.AppImage")).toStdString(), kProgram);
    EXPECT_EQ(test::readFile(otherDisk.filePath("writer/generation.json")), R"({"version":"1.4.0"})");
}

// Only what the hub keeps is offered: a link, a folder where a file belongs or
// a record without a version is never swapped in.
TEST_F(InstallControllerTest, OnlyAWholeKeptVersionIsOffered) {
    test::await(watch(app()).startInstall());
    const QString previous = home.path() + "/.local/share/OstrelCentre/previous/writer";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::optional<QString> offered;
    };
    const Case cases[] = {
        {"whole", [&] { test::writeFile(previous + "/Writer.AppImage", "old"); }, "1.3.0"},
        {"a link", [&] { QFile::link(home.path() + "/.bashrc", previous + "/Writer.AppImage"); }, std::nullopt},
        {"a folder", [&] { QDir().mkpath(previous + "/Writer.AppImage"); }, std::nullopt},
        {"another name", [&] { test::writeFile(previous + "/Other.AppImage", "old"); }, std::nullopt},
    };
    test::writeFile(home.path() + "/.bashrc", "export EDITOR=vi\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder and a valid record for 1.3.0, so that the program
        // file alone decides whether the version is offered.
        QDir(previous).removeRecursively();
        QDir().mkpath(previous);
        test::writeFile(previous + "/generation.json", R"({"version":"1.3.0"})");
        c.make();
        // The entry equals the one watched at the start, so this is the same controller
        // throughout, and the refresh is what makes it look at the changed folder.
        InstallController& controller = container->notifier(installControllerProvider(app()));
        test::await(controller.refresh());
        ASSERT_TRUE(std::holds_alternative<InstallIdle>(current(app())));
        EXPECT_EQ(std::get<InstallIdle>(current(app())).previousVersion, c.offered);
        test::await(controller.rollback());
        EXPECT_EQ(test::readFile(installedPath()).toStdString(), c.offered ? "old" : kProgram);
        if (!c.offered)
            EXPECT_EQ(current(app()), InstallState(InstallFailure{AppInstaller::kNoPreviousVersion, {}}));
        test::await(controller.refresh());
        // The rollback of the "whole" case left "old" installed and kProgram kept. Swapping once
        // more restores kProgram, which the next cases expect to find untouched.
        if (c.offered) test::await(controller.rollback());  // back to the installed one for the next case
    }
    EXPECT_EQ(test::readFile(home.path() + "/.bashrc"), "export EDITOR=vi\n");
    // Here the program file is in order and the record is not: a version without characters, one
    // with a line break once the JSON is decoded, an array instead of an object, and text that
    // ends too early.
    for (const QString record : {"{\"version\":\"\"}", "{\"version\":\"1.0\\n\"}", "[1]", "{"}) {
        SCOPED_TRACE(record.toStdString());
        QDir(previous).removeRecursively();
        QDir().mkpath(previous);
        test::writeFile(previous + "/Writer.AppImage", "old");
        test::writeFile(previous + "/generation.json", record.toUtf8());
        test::await(container->notifier(installControllerProvider(app())).refresh());
        EXPECT_EQ(std::get<InstallIdle>(current(app())).previousVersion, std::nullopt);
    }
}

// What someone else put where the kept versions live is never offered nor
// swapped in, and stays as it was: a link to their folder, a folder or a file
// of theirs, a place they can write. Followed, a planted 99.0.0 would have
// been installed and run, and recorded as the version, hiding every update.
TEST_F(InstallControllerTest, AKeptVersionIsOfferedOnlyFromAPlaceOfTheUsersOwn) {
    if (!test::canActAsAnotherUser()) GTEST_SKIP() << "acting as another user needs root";
    test::await(watch(app()).startInstall());
    const QString root = home.path() + "/.local/share/OstrelCentre/previous", previous = root + "/writer";
    // Somewhere the other user reaches and writes, as in /tmp.
    const QString theirs = home.path() + "/shared/theirs";
    // The other user has to be able to pass through the home folder to reach the shared one. 0711
    // lets others enter it without listing it.
    ASSERT_EQ(::chmod(QFile::encodeName(home.path()).constData(), 0711), 0);
    ASSERT_TRUE(QDir().mkpath(home.path() + "/shared"));
    // Everyone may write here, and the sticky bit keeps users from removing each other's files,
    // which is how /tmp is set up.
    ASSERT_EQ(::chmod(QFile::encodeName(home.path() + "/shared").constData(), 01777), 0);
    const QString other = QString::number(test::kAnotherUser);
    // $1: the folder to fill with a version 99.0.0 that leaves a mark when run.
    const QString plant = R"(mkdir -p "$1" && printf '#!/bin/sh\ntouch "$HOME/planted-ran"\n' > "$1/Writer.AppImage" && )"
                          R"(printf '{"version":"99.0.0"}' > "$1/generation.json")";
    const struct {
        const char* name;
        // The first script runs as the other user with $1 set to their folder; the second runs as
        // us with the three folders in the order given here. The same text can serve in both,
        // since it fills whatever $1 is.
        QString asAnotherUser, asUs;  // $1: the app's kept folder, $2: the root, $3: theirs
        QString planted;              // where the planted version is
    } cases[] = {
        {"a link to another user's folder", plant, R"(mkdir -p "$2" && ln -s "$3" "$1")", theirs},
        {"another user's folder", {}, plant + " && chown -R " + other + R"( "$1")", previous},
        {"a folder everyone can write", {}, plant + R"( && chmod 0777 "$1")", previous},
        {"another user's record", {}, plant + " && chown " + other + R"( "$1/generation.json")", previous},
        {"another user's program", {}, plant + " && chown " + other + R"( "$1/Writer.AppImage")", previous},
        {"a root of another user's", {}, plant + " && chown " + other + R"( "$2")", previous},
        {"a root everyone can write", {}, plant + R"( && chmod 0777 "$2")", previous},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears both places, because owner and permissions set by one case would otherwise carry
        // over into the next.
        ASSERT_EQ(test::sh(R"(rm -rf "$1" "$2")", {root, theirs}), 0);
        if (!c.asAnotherUser.isEmpty()) ASSERT_EQ(test::shAsAnotherUser(c.asAnotherUser, {theirs}), 0);
        ASSERT_EQ(test::sh(c.asUs, {previous, root, theirs}), 0);
        InstallController& controller = container->notifier(installControllerProvider(app()));
        test::await(controller.refresh());
        ASSERT_TRUE(std::holds_alternative<InstallIdle>(current(app())));
        // The planted folder holds a program and a well-formed record, so content alone would
        // pass. What keeps it from being offered is who owns the folder, the record, the program
        // or the root, who may write there, or that it is a link.
        EXPECT_EQ(std::get<InstallIdle>(current(app())).previousVersion, std::nullopt);
        test::await(controller.rollback());
        EXPECT_EQ(current(app()), InstallState(InstallFailure{AppInstaller::kNoPreviousVersion, {}}));
        EXPECT_EQ(test::readFile(installedPath()).toStdString(), kProgram);
        EXPECT_EQ(store().readAll().find("writer")->version, "1.4.0");
        // The refusal must not clean up either: record and program are still where they were
        // planted, and the marker below shows that the program did not run.
        EXPECT_EQ(test::readFile(c.planted + "/generation.json"), R"({"version":"99.0.0"})");
        EXPECT_TRUE(test::readFile(c.planted + "/Writer.AppImage").contains("planted-ran"));
        EXPECT_FALSE(QFileInfo::exists(home.path() + "/planted-ran"));
    }

    // Removing the app leaves another user's folder where it is.
    ASSERT_EQ(test::sh(R"(rm -rf "$1" "$2")", {root, theirs}), 0);
    ASSERT_EQ(test::sh(plant + " && chown -R " + other + R"( "$1")", {previous}), 0);
    test::await(container->notifier(installControllerProvider(app())).uninstall());
    EXPECT_FALSE(QFileInfo::exists(installedPath()));
    EXPECT_EQ(test::readFile(previous + "/generation.json"), R"({"version":"99.0.0"})");
}

// A kept version's record names it in the characters of a version: nothing
// that turns the text around (U+202E), breaks its line (U+2028) or names a path.
TEST_F(InstallControllerTest, OnlyAVersionWrittenAsOneIsOffered) {
    test::await(watch(app()).startInstall());
    const QString previous = home.path() + "/.local/share/OstrelCentre/previous/writer";
    // The escapes are written with two backslashes, so the file holds them as JSON text and they
    // turn into characters when the record is read. The check must therefore look at the decoded
    // version. Letters, ASCII digits, dot, hyphen and plus appear in the accepted ones, but a
    // hyphen in front is refused.
    const struct {
        const char* version;  // as JSON text
        std::optional<QString> offered;
    } cases[] = {
        {"1.3.0", "1.3.0"},
        {"1.3.0-beta.1+b7", "1.3.0-beta.1+b7"},
        {"1.3.0\\u202e1", std::nullopt},
        {"1.3\\u20280", std::nullopt},
        {"1.3/../0", std::nullopt},
        {"../1.3", std::nullopt},
        {"-1.3", std::nullopt},
        {"1.3.0 beta", std::nullopt},
        {"\\uff11.3", std::nullopt},  // a full-width digit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        QDir(previous).removeRecursively();
        QDir().mkpath(previous);
        test::writeFile(previous + "/Writer.AppImage", "old");
        test::writeFile(previous + "/generation.json", QByteArray(R"({"version":")") + c.version + R"("})");
        test::await(container->notifier(installControllerProvider(app())).refresh());
        ASSERT_TRUE(std::holds_alternative<InstallIdle>(current(app())));
        EXPECT_EQ(std::get<InstallIdle>(current(app())).previousVersion, c.offered);
    }
}

// Someone renames a program of theirs over the partial download once its bytes
// were written and hashed: it is never installed nor run, and the run fails.
TEST_F(InstallControllerTest, AProgramRenamedOverTheDownloadIsNeverInstalledNorRun) {
    const QString folder = downloads.filePath("OstrelCentre/downloads");
    // Makes the callback act once, and shows afterwards that the exchange took place. Without that
    // check, a run in which the moment was missed could fail for some other reason and still look
    // right.
    bool swapped = false;
    subscription = container->listen(
        installControllerProvider(app()),
        [&](const InstallState& s) {
            states.push_back(s);
            const auto* downloading = std::get_if<InstallDownloading>(&s);
            // Waits for the report in which the received bytes equal the program's full size. By
            // then the partial file is completely written, and it still has its private name.
            if (swapped || !downloading || downloading->progress.received != static_cast<int64_t>(kProgram.size()))
                return;
            const QStringList parts = QDir(folder).entryList({".*.part"}, QDir::Files | QDir::Hidden);
            if (parts.size() != 1) return;
            // Written under another name first and then renamed over the partial file. This puts a
            // different file at that path, while one already open would go on referring to the old
            // file.
            test::writeFile(downloads.filePath("planted"), "#!/bin/sh\ntouch \"$HOME/planted-ran\"\n");
            swapped = std::rename(QFile::encodeName(downloads.filePath("planted")).constData(),
                                  QFile::encodeName(folder + "/" + parts[0]).constData()) == 0;
        },
        true);
    test::await(container->notifier(installControllerProvider(app())).startInstall());
    ASSERT_TRUE(swapped);
    ASSERT_TRUE(std::holds_alternative<InstallFailure>(current(app()))) << toString(current(app())).toStdString();
    EXPECT_TRUE(std::get<InstallFailure>(current(app())).detail.contains("the download was replaced"))
        << std::get<InstallFailure>(current(app())).detail.toStdString();
    EXPECT_FALSE(saw<InstallSuccess>());
    EXPECT_FALSE(QFileInfo::exists(installedPath()));
    EXPECT_EQ(store().readAll().find("writer"), nullptr);
    // Hidden names are part of this list, so the file that was renamed over the partial download
    // has gone as well.
    EXPECT_TRUE(downloadedFiles().isEmpty()) << downloadedFiles().join(' ').toStdString();
}

TEST(DesktopEntries, TextThatCannotBreakTheEntry) {
    AppEntry a;
    // An id goes into file names. "writer" gives "ostrel-writer", but this one contains slashes
    // and dots, so the name is built from 16 hex digits instead and stays within the folder.
    a.id = "../../.bashrc";
    // An entry has one key per line, so the line break becomes a space; otherwise the rest of the
    // name could start a key of its own. The backslash is the format's escape character and is
    // doubled.
    a.name = "Line\nBreak\\";
    // The whole terminal colour sequence is dropped, not just its escape character, so the text
    // reads "Tagline" and not "Tag[31mline".
    a.tagline = "Tag\x1b[31mline";
    const QString text = DesktopEntries::entryText(a, "/home/u/Apps/W.AppImage", false);
    EXPECT_TRUE(text.contains("Name=Line Break\\\\\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("Comment=Tagline\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("Exec=env APPIMAGE_EXTRACT_AND_RUN=1 \"/home/u/Apps/W.AppImage\"\n"));
    EXPECT_TRUE(DesktopEntries::fileId(a.id).contains(QRegularExpression("^ostrel-[0-9a-f]{16}$")));
    // A path cannot be altered like a name, since it would then point to another file. With a line
    // break in it there is no entry text at all.
    EXPECT_EQ(DesktopEntries::entryText(a, "/home/u/Apps/A\nB.AppImage"), QString());
    a.name = "<b>&";
    // Eight digits are read as alpha first, then the colour: 80 is 128 of 255, which gives the
    // opacity 0.502, and 112233 is the fill. The badge shows the first character of the name, here
    // one that has to be escaped in SVG.
    a.accentColor = "80112233";
    const QByteArray svg = DesktopEntries::letterBadgeSvg(a);
    EXPECT_TRUE(svg.contains(">&lt;</text>") && svg.contains("fill=\"#112233\" fill-opacity=\"0.502\"")) << svg.toStdString();
}

TEST_F(InstallControllerTest, ADamagedRecordIsAPlainSentenceAndStaysAsItWas) {
    // Written past the store, straight into the preferences it reads: JSON that breaks off in the
    // middle.
    test::await(preferences->setString(InstalledAppsStore::kKey, "{\"writer\": [1, 2"));
    const AppEntry a = app();
    test::await(watch(a).startInstall());
    ASSERT_TRUE(std::holds_alternative<InstallFailure>(current(a))) << toString(current(a)).toStdString();
    EXPECT_EQ(std::get<InstallFailure>(current(a)).message, DamagedRecordError::message());
    // The text is left exactly as it was. Saving a new record over it would lose whatever could
    // still be recovered by hand.
    EXPECT_EQ(preferences->getString(InstalledAppsStore::kKey), "{\"writer\": [1, 2");
    // The record is read before the download starts, so a run that could not be recorded in the
    // end fetches nothing.
    EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
