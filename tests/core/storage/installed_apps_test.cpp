/*
 * Tests how installed apps are recorded and how they are found, started and removed on disk. The
 * store tests drive a fixture clock and compare the raw JSON text under one preference key, so the
 * stored format is pinned as well as the behaviour. The launcher tests build small programs,
 * bundles and links in a temporary home, describe them through releaseAt() with "~" paths, and
 * then look at what is left on disk or what a started script wrote. Scripts run detached, so their
 * effects are polled for with a time limit instead of being read straight after launch().
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/common/files.h"
#include "core/common/json.h"
#include "core/launcher/app_launcher.h"
#include "core/storage/installed_apps_store.h"
#include "core/storage/preference_store.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// Gives each test its own preferences file in a temporary folder and a clock the test sets by
// hand. Stores made by store() share the one open preferences object, so text planted through it
// is what the next read sees.
class InstalledAppsStoreTest : public ::testing::Test {
protected:
    InstalledAppsStoreTest() {
        preferences = test::await(SettingsPreferenceStore::open(dir.filePath("prefs.ini")));
    }
    // The lambda captures the fixture and reads clock at call time, so assigning clock later
    // changes the time stamped by a store that already exists.
    InstalledAppsStore store() {
        return InstalledAppsStore(preferences, [this] { return clock; });
    }
    // Reads the raw text beneath the store, so a test can tell what was written from what the
    // store makes of it.
    std::optional<QString> stored() const { return preferences->getString("ostrel.installed_apps"); }

    // Declared before preferences because the constructor needs the path first, and because
    // members are destroyed in reverse order: the preferences object is let go before its folder
    // is deleted.
    QTemporaryDir dir;
    std::shared_ptr<SettingsPreferenceStore> preferences;
    // Has both milliseconds and microseconds set, 589 and 793, so the stored fraction must come
    // out as .589793.
    DateTime clock = DateTime::local(2025, 3, 14, 9, 26, 53, 589, 793);
};

// Pins the exact text: no spaces, local time without a zone suffix, and six fraction digits when
// there are microseconds but three when there are none, so 5 ms becomes .005 and a whole second
// .000.
TEST_F(InstalledAppsStoreTest, RecordsAreWrittenCompactlyInLocalTimeAndKeepTheirPlace) {
    auto s = store();
    EXPECT_TRUE(s.readAll().isEmpty());
    test::await(s.markInstalled("tamrin", "1.2.0"));
    EXPECT_EQ(stored(), R"({"tamrin":{"version":"1.2.0","installedAt":"2025-03-14T09:26:53.589793"}})");

    clock = DateTime::local(2025, 4, 1, 8, 0, 0);
    test::await(s.markInstalled("halvo", "0.9.0"));
    clock = DateTime::local(2025, 5, 2, 10, 30, 0, 5);
    // Marking an app a second time replaces its version and time but keeps its position: tamrin
    // stays ahead of halvo although it was written last.
    test::await(s.markInstalled("tamrin", "1.3.0"));
    EXPECT_EQ(stored(), R"({"tamrin":{"version":"1.3.0","installedAt":"2025-05-02T10:30:00.005"},)"
                        R"("halvo":{"version":"0.9.0","installedAt":"2025-04-01T08:00:00.000"}})");

    // Read back as written, and from a fresh store over the same file.
    auto reopened = test::await(SettingsPreferenceStore::open(dir.filePath("prefs.ini")));
    // No clock is passed here, as reading takes its times from the stored text.
    const InstalledApps apps = InstalledAppsStore(reopened).readAll();
    ASSERT_EQ(apps.entries().size(), 2);
    EXPECT_EQ(apps.entries()[0].first, "tamrin");
    EXPECT_EQ(*apps.find("tamrin"), (InstalledRecord{"1.3.0", DateTime::local(2025, 5, 2, 10, 30, 0, 5)}));

    // Removing an app that was not recorded is no error and leaves the other records as they were.
    test::await(s.markRemoved("nobody"));
    EXPECT_EQ(s.readAll(), apps);
    test::await(s.markRemoved("tamrin"));
    EXPECT_EQ(stored(), R"({"halvo":{"version":"0.9.0","installedAt":"2025-04-01T08:00:00.000"}})");
}

// Times not written by the store itself are read too: a trailing Z means UTC, and a date alone
// means midnight local time.
TEST_F(InstalledAppsStoreTest, ReadingAcceptsAnyDateTimeForm) {
    test::await(preferences->setString("ostrel.installed_apps",
                                       R"({"a":{"version":"1","installedAt":"2025-03-14T09:26:53Z"},)"
                                       R"("b":{"version":"2","installedAt":"2025-03-14"}})"));
    const InstalledApps apps = store().readAll();
    EXPECT_EQ(apps.find("a")->installedAt, DateTime::utc(2025, 3, 14, 9, 26, 53));
    EXPECT_EQ(apps.find("b")->installedAt, DateTime::local(2025, 3, 14));
}

TEST_F(InstalledAppsStoreTest, ADamagedEntryFailsEveryReadAndIsNeverOverwritten) {
    // Each text breaks at a different depth: not JSON, JSON but not an object, an entry that is
    // not an object, a missing installedAt, a version that is a number, and a time that cannot be
    // parsed. One bad entry fails the whole read, so a caller never gets a partial list.
    for (const QString& damaged : {QString("not json"), QString("[1,2]"), QString(R"({"a":"1.0"})"),
                                   QString(R"({"a":{"version":"1.0"}})"),
                                   QString(R"({"a":{"version":1,"installedAt":"2025-03-14"}})"),
                                   QString(R"({"a":{"version":"1.0","installedAt":"yesterday"}})")}) {
        SCOPED_TRACE(damaged.toStdString());
        test::await(preferences->setString("ostrel.installed_apps", damaged));
        auto s = store();
        EXPECT_THROW(s.readAll(), DamagedRecordError);
        // Recording a different app must fail as well. Treating the damaged text as an empty list
        // would write back b alone and lose whatever the user could still rescue.
        EXPECT_THROW(test::await(s.markInstalled("b", "2.0")), DamagedRecordError);
        EXPECT_THROW(test::await(s.markRemoved("a")), DamagedRecordError);
        // Compared as raw text, since readAll() cannot be used on a damaged entry.
        EXPECT_EQ(stored(), damaged);
    }
}

TEST_F(InstalledAppsStoreTest, OverlappingRecordingsKeepBoth) {
    auto s = store();
    // Both changes are started before either is awaited. Each one rewrites the whole JSON object,
    // so if both began from the same empty list the later write would drop the earlier app.
    auto first = s.markInstalled("tamrin", "1.0.0");
    auto second = s.markInstalled("halvo", "2.0.0");
    test::await(std::move(first));
    test::await(std::move(second));
    EXPECT_NE(s.readAll().find("tamrin"), nullptr);
    EXPECT_NE(s.readAll().find("halvo"), nullptr);
}

TEST(InstalledAppsStoreProvider, WithoutItsOverrideItNamesTheFix) {
    // Pins the wording of the message, so a change to the provider's text must be made here as
    // well.
    test::expectOverrideMessage(installedAppsStoreProvider, "installedAppsStoreProvider must be overridden at app start");
}

// Builds a place from an install path. Without a second argument the program to launch is the
// installed path itself; the second argument lets a test name a different one.
AppPlace releaseAt(const QString& installedAppPath, const QString& launchExecutable = {}) {
    PlatformRelease r;
    r.version = "1.0.0";
    r.installedAppPath = installedAppPath;
    r.launchExecutable = launchExecutable.isEmpty() ? installedAppPath : launchExecutable;
    return r.place();
}

// Runs each launcher test against a temporary home, so "~" in a release path and home.path() in
// the test mean the same folder and removals stay inside it.
class AppLauncherTest : public ::testing::Test {
protected:
    // Creates a minimal bundle and returns its absolute path. It has no Info.plist, so an
    // uninstall that is to remove it needs a file record.
    QString bundle() {
        const QString path = home.path() + "/Applications/Writer.app";
        QDir().mkpath(path + "/Contents/MacOS");
        test::writeFile(path + "/Contents/MacOS/Writer", "binary");
        return path;
    }
    test::TempHome home;
};

TEST_F(AppLauncherTest, InstalledMeansAPlaceForAppsThatResolves) {
    bundle();
    QDir().mkpath(home.path() + "/Apps");
    // The link's target is never created, so the name is present in the folder but does not
    // resolve.
    QFile::link(home.path() + "/gone", home.path() + "/Apps/Dangling.AppImage");
    test::writeFile(home.path() + "/Apps/Writer.AppImage", "x");
    test::writeFile(home.path() + "/tool", "x");
    test::writeFile(home.path() + "/diary.txt", "x");
    struct Case {
        OsFamily os;
        const char* path;
        bool installed;
    };
    // The path must resolve and also have the form of an app on that system. On macOS the bundle
    // and the executable inside it both count; on Linux the same .app folder does not, and neither
    // do the existing files ~/tool and ~/diary.txt.
    const Case cases[] = {
        {OsFamily::macos, "~/Applications/Writer.app/Contents/MacOS/Writer", true},
        {OsFamily::macos, "~/Applications/Writer.app", true},
        {OsFamily::macos, "~/Applications/Other.app", false},
        {OsFamily::linux, "~/Apps/Writer.AppImage", true},
        {OsFamily::linux, "~/Apps/Dangling.AppImage", false},
        {OsFamily::linux, "~/Applications/Writer.app", false},
        {OsFamily::linux, "~/tool", false},
        {OsFamily::linux, "~/diary.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(test::await(AppLauncher(c.os).isInstalled(releaseAt(c.path))), c.installed);
    }
}

TEST_F(AppLauncherTest, UninstallRemovesTheWholeBundleOrTheSingleFile) {
    const AppLauncher launcher(OsFamily::macos);
    const QString path = bundle();
    // The path points at the executable inside the bundle, yet the whole Writer.app must go. The
    // record is taken from the bundle folder, before the call removes it.
    test::await(launcher.uninstall(releaseAt("~/Applications/Writer.app/Contents/MacOS/Writer"), test::fileRecordOf(path)));
    EXPECT_FALSE(QFileInfo::exists(path));
    // Removal stops at the bundle; the folder that held it stays, even when it is now empty.
    EXPECT_TRUE(QFileInfo::exists(home.path() + "/Applications"));
    test::await(launcher.uninstall(releaseAt("~/Applications/Writer.app")));  // already gone: nothing happens

    test::writeFile(home.path() + "/Writer.AppImage", "program");
    test::await(AppLauncher(OsFamily::linux)
                    .uninstall(releaseAt("~/Writer.AppImage"), test::fileRecordOf(home.path() + "/Writer.AppImage")));
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/Writer.AppImage"));
}

// What is at the app's place now is deleted only when it is what the hub put
// there, or an app itself: a user's folder or file of that name never is, and
// neither is a file swapped in after the hub recorded its own.
TEST_F(AppLauncherTest, UninstallLeavesWhatTheHubDidNotPutThere) {
    const AppLauncher linux(OsFamily::linux);
    QDir().mkpath(home.path() + "/Docs.AppImage");
    test::writeFile(home.path() + "/Docs.AppImage/chapter1.txt", "Розділ перший");
    // The name ends like an AppImage but a folder stands there. Uninstalling it returns quietly
    // and leaves the contents, unlike the mismatched file below, which raises an error.
    EXPECT_FALSE(test::await(linux.isInstalled(releaseAt("~/Docs.AppImage")))) << "a folder is never an installed app";
    test::await(linux.uninstall(releaseAt("~/Docs.AppImage")));
    EXPECT_EQ(test::readFile(home.path() + "/Docs.AppImage/chapter1.txt"), "Розділ перший");

    const QString program = home.path() + "/Writer.AppImage";
    test::writeFile(program, "the hub's program");
    // The record describes the first content. The file is then replaced under the same name, so
    // only a comparison with the record can tell the two apart.
    const std::optional<InstalledFile> recorded = test::fileRecordOf(program);
    QFile::remove(program);
    test::writeFile(program, "the user's notes, named like the program");
    EXPECT_THROW(test::await(linux.uninstall(releaseAt("~/Writer.AppImage"), recorded)), FileSystemError);
    // With no record to compare, the content must speak for itself, and plain text does not look
    // like an app. The refusal is an error, so the caller learns that the file is still there.
    EXPECT_THROW(test::await(linux.uninstall(releaseAt("~/Writer.AppImage"))), FileSystemError);
    EXPECT_EQ(test::readFile(program), "the user's notes, named like the program");

    // An AppImage is an app whoever put it there.
    QByteArray image(64, '\0');
    // Builds just enough of a header to be recognised: the ELF magic at the start, then 'A', 'I'
    // and 2 from byte 8, the mark of a type 2 AppImage. The literal is split after \x7f because E
    // is a hex digit and would be taken into the escape.
    image.replace(0, 4, "\x7f" "ELF");
    image[8] = 'A', image[9] = 'I', image[10] = 2;
    test::writeFile(program, image);
    test::await(linux.uninstall(releaseAt("~/Writer.AppImage")));
    EXPECT_FALSE(QFileInfo::exists(program));

    // A bundle folder on macOS: the one recorded, or one with its Info.plist.
    const AppLauncher mac(OsFamily::macos);
    QDir().mkpath(home.path() + "/Applications/Notes.app/drafts");
    test::writeFile(home.path() + "/Applications/Notes.app/drafts/one.txt", "draft");
    // The folder is named like a bundle but has neither a record nor an Info.plist, so it is
    // refused and the draft inside survives.
    EXPECT_THROW(test::await(mac.uninstall(releaseAt("~/Applications/Notes.app"))), FileSystemError);
    EXPECT_EQ(test::readFile(home.path() + "/Applications/Notes.app/drafts/one.txt"), "draft");
}

// Whatever the catalog names, removal deletes only what an app may be, and exactly that.
TEST_F(AppLauncherTest, UninstallDeletesOnlyTheAppNeverWhatItsNameResembles) {
    // Sets up names that nearly match: a folder called just .app, one called .apps, and a
    // lower-case .appimage file. They catch code that looks for ".app" anywhere in a path.
    QDir().mkpath(home.path() + "/Documents/novel");
    QDir().mkpath(home.path() + "/.app/settings");
    QDir().mkpath(home.path() + "/.apps");
    QDir().mkpath(home.path() + "/Apps");
    test::writeFile(home.path() + "/.app/settings/keep", "x");
    test::writeFile(home.path() + "/.apps/Writer.AppImage", "program");
    test::writeFile(home.path() + "/Apps/lower.appimage", "program");
    test::writeFile(home.path() + "/Documents/diary.txt", "dear diary");
    const AppLauncher linux(OsFamily::linux);
    // None of these can be an app: the home folder itself, plain folders, the root, a relative
    // path, a document and a bare ".app". Each call must also end without an error, since await
    // would pass one on and fail the test.
    for (const QString& path : {QString("~"), QString("~/Documents"), QString("/"), QString("Documents"),
                                QString("~/Documents/diary.txt"), QString("~/.app")}) {
        SCOPED_TRACE(path.toStdString());
        test::await(linux.uninstall(releaseAt(path)));
    }
    EXPECT_TRUE(QFileInfo::exists(home.path() + "/Documents/novel"));
    EXPECT_EQ(test::readFile(home.path() + "/Documents/diary.txt"), "dear diary");

    // Cutting this path after its first ".app" would give ~/.app and delete the settings folder
    // there. The right result removes the one file and keeps ~/.app/settings/keep, checked below.
    test::await(linux.uninstall(releaseAt("~/.apps/Writer.AppImage"), test::fileRecordOf(home.path() + "/.apps/Writer.AppImage")));
    // The suffix is matched without regard to case.
    test::await(linux.uninstall(releaseAt("~/Apps/lower.appimage"), test::fileRecordOf(home.path() + "/Apps/lower.appimage")));
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/.apps/Writer.AppImage"));
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/Apps/lower.appimage"));
    EXPECT_TRUE(QFileInfo::exists(home.path() + "/.app/settings/keep"));

    const QString real = bundle();
    QFile::link(real, home.path() + "/Applications/Linked.app");
    // Uninstalling a link removes the link and does not follow it, so the real bundle keeps its
    // program.
    test::await(AppLauncher(OsFamily::macos).uninstall(releaseAt("~/Applications/Linked.app")));
    // Asks isSymLink() because exists() follows links: it would also be false for a link left
    // dangling after its target was wrongly deleted.
    EXPECT_FALSE(QFileInfo(home.path() + "/Applications/Linked.app").isSymLink());
    EXPECT_TRUE(QFileInfo::exists(real + "/Contents/MacOS/Writer"));
}

TEST_F(AppLauncherTest, OnLinuxTheProgramRunsDetachedInASessionOfItsOwn) {
    const QString program = home.path() + "/bin/writer";
    QDir().mkpath(home.path() + "/bin");
    // The script writes its session id to a temporary name and then renames it, so the polling
    // below cannot see a file that exists but is still empty.
    test::writeFile(program, "#!/bin/sh\nps -o sid= -p $$ | tr -d ' ' > \"$HOME/started.tmp\" && mv \"$HOME/started.tmp\" \"$HOME/started\"\n");
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    test::await(AppLauncher(OsFamily::linux).launch(releaseAt("~/bin/writer")));
    ASSERT_TRUE(test::runUntil([&] { return QFile::exists(home.path() + "/started"); }, 5s));
    const QString sid = QString::fromLatin1(test::readFile(home.path() + "/started")).trimmed();
    EXPECT_FALSE(sid.isEmpty());
    // getsid(0) is the session of the test process. A different id shows that the program was put
    // in a new session and is not tied to the one that launched it.
    EXPECT_NE(sid.toLongLong(), static_cast<long long>(getsid(0)));

    // A program that is not there makes launch() fail; it is not reported as started.
    EXPECT_THROW(test::await(AppLauncher(OsFamily::linux).launch(releaseAt("~/missing"))),
                 std::runtime_error);
}

// An app that ends unsuccessfully at once did not start, and says why; one
// that runs on, or ends well, started.
TEST_F(AppLauncherTest, AnAppThatEndsAtOnceIsToldWithItsFirstLines) {
    QDir().mkpath(home.path() + "/bin");
    // Writes an executable shell script under bin and returns its "~" path, ready for releaseAt().
    // The script's name is also the name of its log file, as the checks on lines.log and flood.log
    // rely on.
    const auto program = [&](const QString& name, const QByteArray& body) {
        const QString path = home.path() + "/bin/" + name;
        test::writeFile(path, "#!/bin/sh\n" + body);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return "~/bin/" + name;
    };
    // The watch ends when the app does: one that ends at once is told however
    // slowly a busy machine starts it. Only the app that runs on needs a watch
    // shorter than its run.
    const AppLauncher patient(OsFamily::linux, {std::chrono::seconds(30), home.path() + "/logs", true});
    const AppLauncher brief(OsFamily::linux, {std::chrono::milliseconds(400), home.path() + "/logs", true});
    // Turns a launch into one comparable text: "started", or the sentence for the user. The 60 s
    // limit is longer than the 30 s watch, so the launcher gives its answer before the wait runs
    // out. Other exceptions are not caught and fail the test.
    const auto outcome = [&](const QString& executable, const AppLauncher& launcher) -> QString {
        try {
            test::await(launcher.launch(releaseAt(executable)), std::chrono::seconds(60));
            return "started";
        } catch (const EarlyExitError& e) {
            return e.messageFor("Writer");
        }
    };
    struct Case {
        const char* name;
        QByteArray body;
        QString told;
        const AppLauncher& launcher;
    };
    // In "lines" the blank lines and the colour code are dropped and three lines are told, while
    // "fourth" goes to the log alone. With no output, the exit code or the signal is named
    // instead. An exit code of 0 counts as started even with a warning printed. In "flood" the
    // message is cut to 300 characters, 299 x and an ellipsis. "runs-on" sleeps 1 s, past the 400
    // ms watch of brief.
    const Case cases[] = {
        {"lines", "printf '\\n  first\\n\\033[31msecond\\n\\nthird\\nfourth\\n' >&2; exit 3\n",
         "Writer не запустився: first\nsecond\nthird", patient},
        {"silent", "exit 4\n", "Writer не запустився: код завершення 4.", patient},
        {"killed", "kill -9 $$\n", "Writer не запустився: його зупинив сигнал 9.", patient},
        {"fine", "echo 'only a warning' >&2; exit 0\n", "started", patient},
        // An override (U+202E) and a line separator (U+2028) from its output
        // neither reorder nor break the hub's sentence.
        {"bidi", "printf 'bad \\342\\200\\256gnirts\\342\\200\\250next\\n' >&2; exit 1\n",
         "Writer не запустився: bad gnirts next", patient},
        // Floods its error output: the log keeps the first MiB, the message its start.
        {"flood", "head -c 3000000 /dev/zero | tr '\\0' x >&2; exit 2\n",
         "Writer не запустився: " + QString(299, 'x') + QChar(0x2026), patient},
        // Runs past the watch, then writes plenty: nobody's reading must stop it.
        {"runs-on", "sleep 1; i=0; while [ $i -lt 2000 ]; do echo noise >&2; i=$((i+1)); done; touch \"$HOME/ran-on\"\n",
         "started", brief},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(program(c.name, c.body), c.launcher), c.told) << c.name;
    // The marker is made after all 2000 lines are written, so it appears only if the program could
    // keep writing to its error output once the watch was over.
    EXPECT_TRUE(test::runUntil([&] { return QFile::exists(home.path() + "/ran-on"); }, 10s));
    // The log has more than the message: the fourth line was left out of the sentence but must be
    // found here.
    EXPECT_TRUE(test::readFile(home.path() + "/logs/lines.log").contains("fourth"));
    // Of the 3,000,000 bytes written, exactly 1,048,576 are kept.
    EXPECT_EQ(QFileInfo(home.path() + "/logs/flood.log").size(), 1 << 20);
}

// What starts is the installed file itself: a catalog naming another program
// as the one to launch never gets it started.
TEST_F(AppLauncherTest, OnlyTheInstalledFileIsEverStarted) {
    QDir().mkpath(home.path() + "/bin");
    QDir().mkpath(home.path() + "/Apps");
    const QString other = home.path() + "/bin/other";
    // Leaves a marker file if it ever runs, which the last check looks for.
    test::writeFile(other, "#!/bin/sh\ntouch \"$HOME/other-ran\"\n");
    QFile::setPermissions(other, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    test::writeFile(home.path() + "/Apps/Writer.AppImage", "#!/bin/sh\n");
    const AppLauncher launcher(OsFamily::linux, {std::chrono::milliseconds(200), home.path() + "/logs", true});
    // The last path begins with ~/Apps/ as text but resolves to ~/bin/other, so comparing prefixes
    // would not be enough.
    for (const QString& named : {QString("~/bin/other"), QString("/usr/bin/touch"), QString("~/Apps/../bin/other")}) {
        SCOPED_TRACE(named.toStdString());
        EXPECT_THROW(test::await(launcher.launch(releaseAt("~/Apps/Writer.AppImage", named))), std::runtime_error);
    }
    // Gives a program that was wrongly started time to leave its marker; checking at once could
    // pass too early.
    test::runFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/other-ran"));
}

TEST_F(AppLauncherTest, AnAppImageUnpacksItselfWhereTheSystemCannotMountIt) {
    QDir().mkpath(home.path() + "/Apps");
    const QString path = home.path() + "/Apps/Writer.AppImage";
    // Records the variable the launcher sets, or "unset" if there is none, and renames the
    // finished file into place so the test never reads it half written.
    test::writeFile(path, "#!/bin/sh\necho \"${APPIMAGE_EXTRACT_AND_RUN:-unset}\" > \"$HOME/mode.tmp\" && mv \"$HOME/mode.tmp\" \"$HOME/mode\"\n");
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (const bool canMount : {false, true}) {
        // Clears the answer of the previous round, which would otherwise satisfy the wait below at
        // once.
        QFile::remove(home.path() + "/mode");
        const AppLauncher launcher(OsFamily::linux, {std::chrono::milliseconds(400), home.path() + "/logs", canMount});
        test::await(launcher.launch(releaseAt("~/Apps/Writer.AppImage")));
        ASSERT_TRUE(test::runUntil([&] { return QFile::exists(home.path() + "/mode"); }, 5s));
        // The variable tells an AppImage to unpack itself and run from there. It is set to 1 only
        // where mounting is not possible; elsewhere the program's environment is left without it.
        EXPECT_EQ(test::readFile(home.path() + "/mode").trimmed(), canMount ? "unset" : "1");
    }
}

TEST_F(AppLauncherTest, OnMacosTheBundleIsOpenedBySystemOpener) {
    // Must exist before the launch, as it collects the commands that are compared below.
    test::MacTools tools;
    const QString path = bundle();
    test::await(AppLauncher(OsFamily::macos).launch(releaseAt("~/Applications/Writer.app/Contents/MacOS/Writer")));
    ASSERT_TRUE(test::runUntil([&] { return !tools.calls().isEmpty(); }, 5s));
    // The release names the executable inside the bundle, but the system opener is given the
    // bundle folder, and is called exactly once.
    EXPECT_EQ(tools.calls(), QStringList{"open " + path});
}

}  // namespace
