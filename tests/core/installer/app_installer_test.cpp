/*
 * Runs installs of made-up releases against a temporary home and command-line tools that log their
 * calls, then compares the returned outcome, the files on disk and, for macOS, the logged calls in
 * order. A fixture packs a disk image, installs from it and reads the mount point back out of the
 * attach call, since that name differs from run to run. The remaining tests cover programs on
 * Linux, which are linked or copied into place, the kept previous version with its rollback, and
 * the rules that decide which paths may be written. Release paths starting with "~" resolve to the
 * temporary home, so it has to exist before an install begins.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "core/common/files.h"
#include "core/installer/app_installer.h"
#include "core/installer/mac_bundle.h"
#include "core/platform/install_paths.h"
#include "support/test_support.h"

using namespace ostrel;

namespace {

// Builds the place through PlatformRelease rather than by hand, so the tests use the same
// conversion as a real release. One path serves as both the installed app and the program to
// launch.
AppPlace release(InstallerKind kind, const QString& installedAppPath) {
    PlatformRelease r;
    r.version = "1.4.0";
    r.downloadUrl = "https://example.test/Writer-1.4.0";
    r.installerKind = kind;
    r.installedAppPath = installedAppPath;
    r.launchExecutable = installedAppPath;
    return r.place();
}

// gtest builds a new fixture object for each test, so the home, the call log and the work folder
// start empty and the exact call counts below hold. Members are destroyed in reverse order: the
// work folder goes first, the home last.
class MacInstallerTest : public ::testing::Test {
protected:
    // An image whose top level holds a text file, a link to /Applications and one bundle.
    QString image(bool withBundle = true) {
        // The content folder is not cleared between calls, so image(false) after image() in one
        // test would still pack the bundle. Each test here packs one image.
        const QString content = work.filePath("content");
        QDir().mkpath(content);
        test::writeFile(content + "/README.txt", "read me");
        // The link and the text file are there to be passed over: "Applications" does not end in
        // ".app", so a search for the bundle has to skip both. The link may dangle on the test
        // machine, which does not stop it from being created.
        QFile::link("/Applications", content + "/Applications");
        if (withBundle) {
            // The name differs from the target's Writer.app and holds a space. A successful
            // install therefore shows that the copy takes the target's name and that the path
            // survives being passed to the tools.
            QDir().mkpath(content + "/Writer Pro.app/Contents/MacOS");
            test::writeFile(content + "/Writer Pro.app/Contents/MacOS/Writer", "new build");
        }
        const QString path = work.filePath("Writer-1.4.0.dmg");
        test::packImage(content, path);
        return path;
    }
    InstallOutcome install(const QString& path, const AppPlace& r) {
        // The installer is a temporary that lives until the end of the full expression, so it
        // outlasts the wait. No trust settings are passed, and with these defaults codesign is not
        // called.
        return test::await(AppInstaller(OsFamily::macos).install(path, r));
    }
    QString mountPointOf(const QString& attachCall) {
        // Takes the last word of the logged call, because -mountpoint and its value close the
        // attach command. This works as long as the temporary folder's path has no space in it.
        return attachCall.section(' ', -1);
    }

    test::TempHome home;
    test::MacTools tools;
    QTemporaryDir work;
};

TEST_F(MacInstallerTest, ADiskImageReplacesTheOldBundleUnderTheTargetsOwnName) {
    const QString target = home.path() + "/Applications/Writer.app";
    QDir().mkpath(target + "/Contents/MacOS");
    test::writeFile(target + "/Contents/MacOS/Writer", "old build");
    // This file exists in the old bundle and not in the image. Copying over the old bundle would
    // leave it behind, so its absence later proves that the old bundle was taken away first.
    test::writeFile(target + "/Contents/stale.txt", "only in the old build");

    const QString dmg = image();
    EXPECT_EQ(install(dmg, release(InstallerKind::dmg, "~/Applications/Writer.app")), InstallOutcome::success());

    EXPECT_EQ(test::readFile(target + "/Contents/MacOS/Writer"), "new build");
    EXPECT_FALSE(QFile::exists(target + "/Contents/stale.txt"));
    const QStringList calls = tools.calls();
    // An ASSERT, since the indexing below needs three entries. They are attach, xattr and detach;
    // the copy itself does not show up in this log.
    ASSERT_EQ(calls.size(), 3);
    const QString mountPoint = mountPointOf(calls[0]);
    // The temporary path is escaped because characters such as "." have a meaning in a pattern.
    // The sixteen digits vary per mount, so the name is checked by shape here and then reused to
    // build the exact calls expected below.
    EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(QDir::tempPath()) + "/ostrel-mnt-\\d{16}$")
                    .match(mountPoint)
                    .hasMatch())
        << mountPoint.toStdString();
    EXPECT_EQ(calls[0], "hdiutil attach " + dmg + " -nobrowse -noautoopen -noverify -mountpoint " + mountPoint);
    // The quarantine mark is removed from the copy in the home, recursively, and not from the
    // image. It happens while the image is still attached.
    EXPECT_EQ(calls[1], "xattr -dr com.apple.quarantine " + target);
    // Detaching has to come last, because the copy reads from the mounted folder until it is done.
    EXPECT_EQ(calls[2], "hdiutil detach " + mountPoint + " -quiet -force");
    EXPECT_FALSE(QFileInfo::exists(mountPoint));
    EXPECT_TRUE(QFileInfo::exists(dmg)) << "the artefact itself stays";
}

TEST_F(MacInstallerTest, AnImageWithoutABundleFailsAndIsDetached) {
    // The lack of a bundle shows only once the image is mounted, so this failure still owes a
    // detach. The log holds attach and detach with no xattr between them, as nothing was copied.
    const auto outcome = install(image(false), release(InstallerKind::dmg, "~/Applications/Writer.app"));
    EXPECT_EQ(outcome, InstallOutcome::failure("У образі немає застосунку (.app)."));
    const QStringList calls = tools.calls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_TRUE(calls[1].startsWith("hdiutil detach "));
}

TEST_F(MacInstallerTest, AnUnreadableImageFailsWithTheToolsErrorAndNothingToDetach) {
    const QString bogus = work.filePath("broken.dmg");
    test::writeFile(bogus, "not an image");
    const auto outcome = install(bogus, release(InstallerKind::dmg, "~/Applications/Writer.app"));
    EXPECT_EQ(outcome.status, InstallStatus::failure);
    // The message carries the tool's output as it came, with its final newline. The detail below
    // puts the command and exit code first and drops that newline.
    EXPECT_EQ(outcome.message, "Не вдалося відкрити образ: hdiutil: attach failed - image not recognized\n");
    EXPECT_EQ(outcome.detail, "hdiutil attach: exit code 1\nhdiutil: attach failed - image not recognized");
    // Attach is the single call: an image that did not open has no mount to detach.
    EXPECT_EQ(tools.calls().size(), 1);
}

// hdiutil mounts only at a folder that exists: the hub makes it before
// attaching and removes it again, whether the image opened or not.
TEST_F(MacInstallerTest, TheMountFolderIsMadeForTheImageAndRemovedAfter) {
    // The failing install runs first so that one log shows both endings of the mount folder's
    // life.
    const QString bogus = work.filePath("broken.dmg");
    test::writeFile(bogus, "not an image");
    EXPECT_EQ(install(bogus, release(InstallerKind::dmg, "~/Applications/Writer.app")).status, InstallStatus::failure);
    EXPECT_EQ(install(image(), release(InstallerKind::dmg, "~/Applications/Writer.app")), InstallOutcome::success());
    const QStringList calls = tools.calls();
    // The failed install logs one call and the good one three, attach, xattr and detach, which
    // makes four. Both attach calls therefore sit at indexes 0 and 1.
    ASSERT_EQ(calls.size(), 4);
    for (const QString& attach : {calls[0], calls[1]}) {
        ASSERT_TRUE(attach.startsWith("hdiutil attach ")) << attach.toStdString();
        EXPECT_FALSE(QFileInfo::exists(mountPointOf(attach))) << attach.toStdString();
    }
}

// A download is named after its URL; hdiutil still gets a name ending in .dmg.
TEST_F(MacInstallerTest, AnImageNamedWithoutDmgIsAttachedUnderAName) {
    const QString unnamed = work.filePath("Writer-1.4.0");
    // Renaming the packed image leaves its bytes alone, so what differs from the earlier success
    // is the missing ".dmg" ending.
    ASSERT_TRUE(QFile::rename(image(), unnamed));
    EXPECT_EQ(install(unnamed, release(InstallerKind::dmg, "~/Applications/Writer.app")), InstallOutcome::success());
    const QStringList calls = tools.calls();
    ASSERT_EQ(calls.size(), 3);
    // Word 2, counted from zero, is the image path in "hdiutil attach <path> ...". Like the mount
    // point, it can be cut out this way because it holds no space.
    const QString attached = calls[0].section(' ', 2, 2);
    EXPECT_TRUE(attached.endsWith("/Writer-1.4.0.dmg")) << attached.toStdString();
    EXPECT_NE(QFileInfo(attached).absolutePath(), work.path()) << "the download itself keeps its name";
    // Both checks are needed: exists() follows a link, so a link left behind with its target gone
    // would count as absent. isSymLink() still sees it.
    EXPECT_FALSE(QFileInfo(attached).exists() || QFileInfo(attached).isSymLink()) << "the name goes with the install";
    EXPECT_TRUE(QFileInfo::exists(unnamed));
    EXPECT_EQ(test::readFile(home.path() + "/Applications/Writer.app/Contents/MacOS/Writer"), "new build");
}

TEST_F(MacInstallerTest, AFailingCopyIsReportedWithItsError) {
    // A name longer than any file system allows: the real cp refuses it.
    const QString target = "~/Applications/" + QString(300, 'w') + ".app";
    // The last component is 300 letters plus ".app", 304 bytes, while common file systems stop at
    // 255. The path is otherwise an allowed place, so the install gets past the path check and
    // fails in the copy.
    const auto outcome = install(image(), release(InstallerKind::dmg, target));
    EXPECT_EQ(outcome.status, InstallStatus::failure);
    EXPECT_TRUE(outcome.message.startsWith("Не вдалося скопіювати застосунок: ")) << outcome.message.toStdString();
    EXPECT_TRUE(outcome.message.contains("File name too long")) << outcome.message.toStdString();
    // The mount is released after a failed copy too, which is why the last call is checked and not
    // the count.
    EXPECT_TRUE(tools.calls().last().startsWith("hdiutil detach "));
}

TEST_F(MacInstallerTest, AnErrorAfterMountingIsRaisedAfterTheImageIsDetached) {
    // A plain file sits where the target's parent folder has to be, so that folder cannot be made.
    // This happens after mounting and ends in an exception, not in a failure outcome.
    test::writeFile(home.path() + "/Applications", "a file where the folder should be");
    EXPECT_THROW(install(image(), release(InstallerKind::dmg, "~/Applications/Writer.app")), FileSystemError);
    const QStringList calls = tools.calls();
    // Attach and detach are both logged by the time the exception reaches the test. The cleanup
    // has to run while the exception passes through, or the image would stay mounted.
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[1], "hdiutil detach " + mountPointOf(calls[0]) + " -quiet -force");
    EXPECT_FALSE(QFileInfo::exists(mountPointOf(calls[0])));
}

TEST_F(MacInstallerTest, APackageIsHandedToTheSystemInstaller) {
    const QString pkg = work.filePath("Writer.pkg");
    test::writeFile(pkg, "package");
    // Handing off is an outcome of its own, separate from success: opening the package does not
    // mean the app is installed, and the user finishes the job.
    EXPECT_EQ(install(pkg, release(InstallerKind::pkg, "/Applications/Writer.app")), InstallOutcome::handedOff());
    EXPECT_EQ(InstallOutcome::handedOff().message,
              "Інсталер відкрито. Перетягни застосунок у Applications, потім поверни мене сюди.");
    EXPECT_EQ(tools.calls(), QStringList{"open " + pkg});

    // Makes the same package fail to open. As with a failed attach, the message keeps the tool's
    // raw text and the detail starts with the command and exit code.
    qputenv("STANDIN_OPEN_FAIL", "The file could not be opened.");
    const auto failed = install(pkg, release(InstallerKind::pkg, "/Applications/Writer.app"));
    EXPECT_EQ(failed.message, "Не вдалося відкрити інсталер: The file could not be opened.\n");
    EXPECT_EQ(failed.detail, "open: exit code 1\nThe file could not be opened.");
}

// Whatever the catalog names, the hub never deletes a home, a root or a folder that is no app.
TEST_F(MacInstallerTest, UnsafeTargetsAreRefusedBeforeAnythingIsMountedOrDeleted) {
    // A folder with content inside one of the refused targets, "~/Documents". If a refusal came
    // after the removal of the old target, this folder would be gone.
    QDir().mkpath(home.path() + "/Documents/novel");
    const QString dmg = image();
    // The five targets are the home itself, the root, a relative path, a folder in the home that
    // is no bundle, and the home's parent. absoluteFilePath() does not resolve "..", so the last
    // one reaches the installer with the dots still in it.
    for (const QString& target : {QString("~"), QString("/"), QString("Applications/Writer.app"),
                                  QString("~/Documents"), QDir(home.path()).absoluteFilePath("..")}) {
        SCOPED_TRACE(target.toStdString());
        const auto outcome = install(dmg, release(InstallerKind::dmg, target));
        EXPECT_EQ(outcome.status, InstallStatus::failure);
        EXPECT_TRUE(outcome.message.startsWith("Каталог вказує небезпечне місце для встановлення: "));
    }
    // One image serves all five targets, and the empty log shows that each was turned down before
    // attach.
    EXPECT_TRUE(tools.calls().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(home.path() + "/Documents/novel"));
}

// The hub does not quarantine its downloads, so Gatekeeper never looks at what it
// copies: the copy's signature (and team, when the build names one) decides.
TEST_F(MacInstallerTest, ACopiedBundleCountsOnlyWithAValidSignatureOfTheRightTeam) {
    const QString target = home.path() + "/Applications/Writer.app";
    // Each row pairs what the build demands with what codesign reports. An empty string means no
    // demand or no report, which is why the loop tests the first character.
    struct Case {
        const char* name;
        const char* team;         // required by the build; "" for any
        const char* invalid;      // what codesign --verify says; "" when valid
        const char* signedBy;     // the team codesign --display names; "" for ad hoc
        const char* failure;      // "" for success
    };
    // An ad hoc signature passes in the first row, where no team is required, and fails in the
    // last, where STUDIO1234 is. The seal and the team give different messages, so a row also
    // shows which check refused.
    const Case cases[] = {
        {"valid, any team", "", "", "", ""},
        {"valid, the studio's", "STUDIO1234", "", "STUDIO1234", ""},
        {"broken seal", "", "a sealed resource is missing or invalid", "", "його підпис не пройшов перевірку"},
        {"another team", "STUDIO1234", "", "OTHER56789", "його підписала не студія"},
        {"ad hoc", "STUDIO1234", "", "", "його підписала не студія"},
    };
    const QString dmg = image();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate set of tools per row gives each one an empty log, so index 2 means the same
        // call every time. The row for another team expects a team failure, so the broken seal set
        // in the row before it must not carry over.
        test::MacTools caseTools;
        if (*c.invalid) qputenv("STANDIN_CODESIGN_INVALID", c.invalid);
        if (*c.signedBy) qputenv("STANDIN_CODESIGN_TEAM", c.signedBy);
        // The first trust field turns the signature check on and the second names the required
        // team. The fixture's install() leaves both at their defaults, so it cannot be used here.
        const auto outcome = test::await(AppInstaller(OsFamily::macos, MacBundleTrust{true, c.team})
                                             .install(dmg, release(InstallerKind::dmg, "~/Applications/Writer.app")));
        const QStringList calls = caseTools.calls();
        // A lower bound, because rows may differ in how many codesign calls they make. The verify
        // call and the closing detach are common to all rows.
        ASSERT_GE(calls.size(), 4);
        EXPECT_EQ(calls[2], "codesign --verify --deep --strict " + target);
        EXPECT_TRUE(calls.last().startsWith("hdiutil detach "));
        if (!*c.failure) {
            EXPECT_EQ(outcome, InstallOutcome::success());
            EXPECT_EQ(test::readFile(target + "/Contents/MacOS/Writer"), "new build");
            // The bundle stays in place on purpose or by effect: the row after a success starts
            // with an app already installed at the target.
            continue;
        }
        EXPECT_EQ(outcome.status, InstallStatus::failure);
        EXPECT_EQ(outcome.message, QString("Застосунок не встановлено: %1 (%2).").arg(c.failure, target));
        // The broken seal row begins with the bundle that the row before it installed, and still
        // ends with nothing at the target. No Replacing is passed here, so there is no older
        // bundle to put back; the update test below covers that case.
        EXPECT_FALSE(QFileInfo::exists(target)) << "an unchecked bundle would count as installed";
    }
}

// An update keeps the bundle it replaces, moved aside; a new bundle that fails
// its check puts the replaced one back; a rollback swaps the two.
TEST_F(MacInstallerTest, AnUpdateKeepsTheBundleItReplacesAndARollbackSwapsThem) {
    const QString target = home.path() + "/Applications/Writer.app";
    // The kept bundle lies under the app's id, "writer", and keeps the file name it had when
    // installed.
    const QString kept = home.path() + "/.local/share/OstrelCentre/previous/writer/Writer.app";
    QDir().mkpath(target + "/Contents/MacOS");
    test::writeFile(target + "/Contents/MacOS/Writer", "old build");
    // The inode number is noted before any update, to tell a moved folder from a copied one later.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &before), 0);
    const AppPlace r = release(InstallerKind::dmg, "~/Applications/Writer.app");
    const QString dmg = image();

    // The refused update comes first, while the old build is installed. It has to leave the disk
    // as it found it, so the good update after it starts from the same state.
    qputenv("STANDIN_CODESIGN_INVALID", "a sealed resource is missing or invalid");
    // The "true" says that what lies at the target is recorded as this app's. Replacing gives the
    // id to keep it under and 1.3.0, the version that is leaving.
    const auto refused = test::await(
        AppInstaller(OsFamily::macos, MacBundleTrust{true, ""}).install(dmg, r, true, Replacing{"writer", "1.3.0"}));
    qunsetenv("STANDIN_CODESIGN_INVALID");
    EXPECT_EQ(refused.status, InstallStatus::failure);
    EXPECT_EQ(test::readFile(target + "/Contents/MacOS/Writer"), "old build");
    // The old bundle went back to its place, so the kept folder must not hold one; otherwise a
    // rollback would be offered to a version that never left.
    EXPECT_FALSE(QFileInfo::exists(kept));

    const AppInstaller installer(OsFamily::macos, MacBundleTrust{});
    EXPECT_EQ(test::await(installer.install(dmg, r, true, Replacing{"writer", "1.3.0"})), InstallOutcome::success());
    EXPECT_EQ(test::readFile(target + "/Contents/MacOS/Writer"), "new build");
    EXPECT_EQ(test::readFile(kept + "/Contents/MacOS/Writer"), "old build");
    struct stat moved {};
    ASSERT_EQ(::stat(QFile::encodeName(kept).constData(), &moved), 0);
    // A rename keeps the inode, while a copy would get a new one. Moving also leaves the old
    // bundle's contents untouched.
    EXPECT_EQ(moved.st_ino, before.st_ino) << "moved, not copied";
    // The version reported is the one given in Replacing, 1.3.0, not the release's own 1.4.0.
    EXPECT_EQ(installer.previousOf("writer", r), (PreviousGeneration{"1.3.0", kept}));

    // The third argument is the version installed now. It becomes the label of the bundle moved
    // aside, so after the swap 1.3.0 is restored and 1.4.0 is what can be rolled back to.
    const RollbackOutcome rolled = installer.rollBack("writer", r, "1.4.0");
    EXPECT_EQ(rolled.outcome, InstallOutcome::success());
    EXPECT_EQ(rolled.restoredVersion, "1.3.0");
    EXPECT_EQ(test::readFile(target + "/Contents/MacOS/Writer"), "old build");
    EXPECT_EQ(test::readFile(kept + "/Contents/MacOS/Writer"), "new build");
    EXPECT_EQ(installer.previousOf("writer", r), (PreviousGeneration{"1.4.0", kept}));
    // Hidden entries are listed too, so a working name left beside the app by an install or a
    // rollback would fail the test.
    EXPECT_EQ(QDir(home.path() + "/Applications").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Writer.app"});
}

// Where the system has no exchange: three renames, and a step that fails undoes the ones before.
TEST(PreviousGenerations, SwappingByRenamesUndoesAStepThatFails) {
    QTemporaryDir dir;
    // The swap has to work for a folder and for a single file, because a macOS app is a bundle and
    // a Linux one is a program file.
    for (const bool bundle : {false, true}) {
        SCOPED_TRACE(bundle ? "bundles" : "files");
        const QString kept = dir.filePath(bundle ? "kept/Writer.app" : "kept/Writer.AppImage");
        const QString installed = dir.filePath(bundle ? "apps/Writer.app" : "apps/Writer.AppImage");
        // A bundle is a folder whose text sits in an inner file, so the path itself is created.
        // For a file only its parent folder is, as the path must stay free for the file.
        const auto put = [bundle](const QString& path, const QByteArray& text) {
            QDir().mkpath(bundle ? path : QFileInfo(path).absolutePath());
            test::writeFile(bundle ? path + "/Writer" : path, text);
        };
        const auto read = [bundle](const QString& path) { return test::readFile(bundle ? path + "/Writer" : path); };
        put(kept, "old");
        put(installed, "new");
        // A plain swap first: "old" ends up installed and "new" ends up kept. The failing swap
        // below starts from that state.
        swapByRenames(kept, installed);
        EXPECT_EQ(read(installed), "old");
        EXPECT_EQ(read(kept), "new");

        // Nothing exists at this path, so a rename in the sequence must fail. The kept side, now
        // holding "new", is the one that could be lost halfway.
        const QString missing = dir.filePath(bundle ? "apps/Gone.app" : "apps/Gone.AppImage");
        EXPECT_THROW(swapByRenames(kept, missing), FileSystemError);
        EXPECT_EQ(read(kept), "new") << "back where it was";
        // One entry remains in the folder: no working name is left over, and the failed swap did
        // not create the missing app.
        EXPECT_EQ(QDir(dir.filePath("apps")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QFileInfo(installed).fileName()});
        // Both kinds use the same two folders. Without this, Writer.AppImage from the first round
        // would show up in the second round's listing, which expects Writer.app alone.
        QDir(dir.filePath("apps")).removeRecursively();
        QDir(dir.filePath("kept")).removeRecursively();
    }
}

TEST(PreviousGenerations, OnlyAPlainIdNamesAFolder) {
    // Dots, dashes and underscores are fine inside an id, and so are letters outside ASCII.
    for (const QString id : {"writer", "tamrin-2.x", "Ж_1"}) EXPECT_TRUE(PreviousGenerations::isSafeId(id)) << id.toStdString();
    // The id becomes a folder name, so anything that could change the path is refused: empty and
    // dot names, both kinds of slash, a leading dot and control characters.
    for (const QString id : {"", ".", "..", "../x", "a/b", "a\\b", ".hidden", "a\nb", "a\x7f"})
        EXPECT_FALSE(PreviousGenerations::isSafeId(id)) << id.toStdString();
    // Length counts as well: 201 plain letters are refused although each of them is allowed.
    EXPECT_FALSE(PreviousGenerations::isSafeId(QString(201, 'w')));

    // Such an id keeps nothing, and the version stays where it was.
    QTemporaryDir dir;
    test::writeFile(dir.filePath("Writer.AppImage"), "old");
    // The null result tells the caller that nothing was kept. It is not an exception, so an odd id
    // alone does not raise an error here.
    EXPECT_EQ(PreviousGenerations(dir.filePath("previous")).moveAside("../x", "1.0", dir.filePath("Writer.AppImage"),
                                                                       "Writer.AppImage"),
              nullptr);
    EXPECT_EQ(test::readFile(dir.filePath("Writer.AppImage")), "old");
    // "previous" joined with "../x" would lead to this path, one level above the folder meant for
    // kept versions.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("x")));
}

TEST(MacBundle, OnlyARefusalOfTheSystemIsToldAsSuch) {
    const QString bundle = "/Applications/Writer.app";
    // EPERM is answered with the way to the system setting, because on macOS that is how App
    // Management refuses. EACCES, below, is an ordinary lack of rights and gets a different text.
    const auto appManagement = mac::removalRefused(EPERM, bundle, "Operation not permitted");
    ASSERT_TRUE(appManagement);
    EXPECT_EQ(appManagement->message,
              "macOS не дозволив Ostrel замінити /Applications/Writer.app. Дозволь Ostrel керувати застосунками "
              "(Системні параметри → Приватність і безпека → Керування програмами) або видали стару версію "
              "сам і спробуй ще раз.");
    EXPECT_EQ(appManagement->detail, "remove /Applications/Writer.app: Operation not permitted");
    const auto noRights = mac::removalRefused(EACCES, bundle, "Permission denied");
    ASSERT_TRUE(noRights);
    EXPECT_TRUE(noRights->message.startsWith("Немає прав замінити /Applications/Writer.app: "));
    // Errors such as a missing or busy file say nothing about permission, so no advice is given
    // and the result is empty.
    for (int other : {ENOENT, EBUSY, EIO, ENOTEMPTY}) EXPECT_FALSE(mac::removalRefused(other, bundle, "x")) << other;
}

// App Management (macOS 13 and later) refuses to let another team's code change
// a notarised app. An immutable file gives the same refusal (EPERM) on Linux.
TEST_F(MacInstallerTest, ABundleTheSystemProtectsIsToldPlainlyAndStaysAsItWas) {
    const QString target = home.path() + "/Applications/Writer.app";
    const QString protectedFile = target + "/Contents/MacOS/Writer";
    QDir().mkpath(target + "/Contents/MacOS");
    test::writeFile(protectedFile, "old build");
    // Setting the flag takes privileges and a file system that supports it, so the test is skipped
    // where the command fails. The path goes in as a quoted argument, not as part of the script.
    if (test::sh("chattr +i \"$1\" 2>/dev/null", {protectedFile}) != 0)
        GTEST_SKIP() << "this file system or user cannot make a file immutable";
    // Clears the flag on every way out, including a failed ASSERT, which returns early. This local
    // is destroyed before the fixture's members, so the home can delete the file afterwards. The
    // trailing underscore in its name keeps the release() function visible below.
    struct Release {
        QString path;
        ~Release() { test::sh("chattr -i \"$1\"", {path}); }
    } release_{protectedFile};

    const auto outcome = install(image(), release(InstallerKind::dmg, "~/Applications/Writer.app"));
    EXPECT_EQ(outcome.status, InstallStatus::failure);
    EXPECT_TRUE(outcome.message.startsWith("macOS не дозволив Ostrel замінити " + target + ". "))
        << outcome.message.toStdString();
    EXPECT_EQ(test::readFile(protectedFile), "old build");
    const QStringList calls = tools.calls();
    // Attach and detach, with no xattr: the old bundle could not be removed, so the copy was not
    // attempted. Mixing new files into a bundle that stays would break both versions.
    ASSERT_EQ(calls.size(), 2) << "nothing is copied over what stays";
    EXPECT_EQ(calls[1], "hdiutil detach " + mountPointOf(calls[0]) + " -quiet -force");
    EXPECT_FALSE(QFileInfo::exists(mountPointOf(calls[0])));
}

TEST(AppInstaller, ReleasesForAnotherSystemAreRefusedWithoutTouchingAnything) {
    // Declared for its log, and used by the macOS rows and the Linux rows alike.
    test::MacTools tools;
    struct Case {
        OsFamily os;
        InstallerKind kind;
        const char* message;
    };
    // A wrong system is named together with the one in use. ZIP has one message for both systems,
    // since the format is what is refused.
    const Case cases[] = {
        {OsFamily::linux, InstallerKind::dmg, "Цей застосунок зібраний під macOS, але ти на linux."},
        {OsFamily::linux, InstallerKind::pkg, "Цей застосунок зібраний під macOS, але ти на linux."},
        {OsFamily::linux, InstallerKind::exe, "Цей застосунок зібраний під Windows, але ти на linux."},
        {OsFamily::macos, InstallerKind::msi, "Цей застосунок зібраний під Windows, але ти на macos."},
        {OsFamily::macos, InstallerKind::appimage, "Цей застосунок зібраний під Linux, але ти на macos."},
        {OsFamily::linux, InstallerKind::zip, "Формат ZIP поки не підтримується."},
        {OsFamily::macos, InstallerKind::zip, "Формат ZIP поки не підтримується."},
    };
    // The artefact does not exist and the target is no allowed place, yet the message is about the
    // system or format. That check therefore comes before the other two.
    for (const Case& c : cases) {
        const auto outcome =
            test::await(AppInstaller(c.os).install("/nonexistent/file", release(c.kind, "/tmp/never/Writer.app")));
        EXPECT_EQ(outcome, InstallOutcome::failure(c.message));
    }
    EXPECT_TRUE(tools.calls().isEmpty());
    EXPECT_FALSE(QFileInfo::exists("/tmp/never"));
}

TEST(AppInstaller, AProgramOnLinuxIsCopiedIntoPlaceAndMadeExecutable) {
    test::TempHome home;
    QTemporaryDir work;
    const QString artefact = work.filePath("Writer-1.4.0.AppImage");
    // A small shell script stands in for the program, so the installed file can really be run.
    test::writeFile(artefact, "#!/bin/sh\necho \"writer $1\"\n");
    const QString target = home.path() + "/.local/share/ostrel/apps/Writer.AppImage";
    QDir().mkpath(QFileInfo(target).absolutePath());
    test::writeFile(target, "old version");

    // The old version is the hub's own (recorded), so it is replaced.
    const auto outcome = test::await(AppInstaller(OsFamily::linux)
                                         .install(artefact, release(InstallerKind::appimage,
                                                                    "~/.local/share/ostrel/apps/Writer.AppImage"), true));
    EXPECT_EQ(outcome, InstallOutcome::success());
    EXPECT_EQ(test::readFile(target), test::readFile(artefact));
    // The mode is compared exactly, because a file written by the test is not expected to be
    // executable and the installer has to set it.
    EXPECT_EQ(std::filesystem::status(target.toStdString()).permissions(), std::filesystem::perms(0755));
    // The -x makes grep match the whole line, so "writer ok" must be the complete output line.
    EXPECT_EQ(test::sh("\"$1\" ok | grep -qx 'writer ok'", {target}), 0);
    // Hidden files are included, so a temporary file left next to the program would be seen.
    EXPECT_EQ(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"Writer.AppImage"});
    EXPECT_TRUE(QFileInfo::exists(artefact));
}

// On one file system the verified file becomes the program without a byte
// written again; across file systems it is copied whole. Either way the
// downloaded file stays, and nothing is left beside the program.
TEST(AppInstaller, AProgramTakesItsPlaceWithoutASecondWriteWhereItCan) {
    test::TempHome home;
    // Made inside the home, and so on the same file system as the target, which a hard link needs.
    QTemporaryDir sameDisk(home.path() + "/downloads-XXXXXX");
    QTemporaryDir otherDisk(QStringLiteral("/dev/shm/ostrel-test-XXXXXX"));
    struct stat homeStat {}, shmStat {};
    // Device numbers decide whether there really are two file systems; a different path alone does
    // not prove it.
    const bool twoDisks = otherDisk.isValid() && ::stat(QFile::encodeName(home.path()).constData(), &homeStat) == 0 &&
                          ::stat(QFile::encodeName(otherDisk.path()).constData(), &shmStat) == 0 &&
                          homeStat.st_dev != shmStat.st_dev;
    // The padding is 3 MiB, 3 << 20 = 3145728 bytes of "#". It forms one shell comment, so the
    // script still runs while the copy has more than a few bytes to move.
    const QByteArray program = "#!/bin/sh\necho \"writer $1\"\n" + QByteArray(3 << 20, '#') + "\n";
    for (const QTemporaryDir* folder : {&sameDisk, &otherDisk}) {
        const bool linked = folder == &sameDisk;
        SCOPED_TRACE(linked ? "one file system" : "two file systems");
        // Reported as a failure, not skipped, so the copying branch cannot go untested unnoticed.
        if (!linked && !twoDisks) {
            ADD_FAILURE() << "no second file system to copy across (/dev/shm)";
            continue;
        }
        const QString artefact = folder->filePath("Writer-1.4.0.AppImage");
        test::writeFile(artefact, program);
        const auto outcome = test::await(AppInstaller(OsFamily::linux)
                                             .install(artefact, release(InstallerKind::appimage, "~/Apps/Writer.AppImage"),
                                                      true));
        const QString target = home.path() + "/Apps/Writer.AppImage";
        EXPECT_EQ(outcome, InstallOutcome::success());
        EXPECT_EQ(test::readFile(target), program);
        EXPECT_EQ(test::sh("\"$1\" ok | grep -qx 'writer ok'", {target}), 0);
        struct stat installed {}, downloaded {};
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &installed), 0);
        ASSERT_EQ(::stat(QFile::encodeName(artefact).constData(), &downloaded), 0);
        // Two names of one file share inode and device. Both are compared because inode numbers
        // may repeat on different file systems. The second round replaces the file that the first
        // one installed.
        EXPECT_EQ(installed.st_ino == downloaded.st_ino && installed.st_dev == downloaded.st_dev, linked);
        EXPECT_EQ(QDir(home.path() + "/Apps").entryList(QDir::Files | QDir::Hidden), QStringList{"Writer.AppImage"});
    }
}

// What goes into place is the file that was verified, held open since: a
// program renamed over its name afterwards is neither linked nor copied. The
// held file is linked where it still has a name on the target's file system,
// else copied from its descriptor.
TEST(AppInstaller, AVerifiedProgramIsInstalledFromItsDescriptorNotItsName) {
    test::TempHome home;
    QTemporaryDir sameDisk(home.path() + "/downloads-XXXXXX");
    QTemporaryDir otherDisk(QStringLiteral("/dev/shm/ostrel-test-XXXXXX"));
    const QByteArray verified = "#!/bin/sh\necho \"writer $1\"\n" + QByteArray(1 << 20, '#') + "\n";
    // Would leave a trace in the home if it ran. The installed program is started below, so a
    // mix-up would show there as well as in the contents.
    const QByteArray planted = "#!/bin/sh\ntouch \"$HOME/planted-ran\"\n";
    // The middle row has the same file system but no name left to link from, so it must fall back
    // to a copy, just as the row with two file systems does.
    const struct {
        const char* name;
        const QTemporaryDir* folder;
        bool privateName;  // the held file keeps a second name, as a verified download does
        bool linked;
    } cases[] = {
        {"one file system", &sameDisk, true, true},
        {"one file system, no name left", &sameDisk, false, false},
        {"two file systems", &otherDisk, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.folder->isValid());
        const QString artefact = c.folder->filePath("Writer-1.4.0.AppImage");
        const QString kept = c.folder->filePath(".Writer-1.4.0.AppImage.verified");
        test::writeFile(artefact, verified);
        if (c.privateName)
            ASSERT_EQ(::link(QFile::encodeName(artefact).constData(), QFile::encodeName(kept).constData()), 0);
        // The file is opened before the swap. The descriptor keeps its contents reachable even
        // after its last name is removed.
        const std::shared_ptr<const OpenFile> held = OpenFile::open(artefact);
        // The planted program is written under another name and moved in. Writing straight to the
        // artefact's path would change the held file itself, and with it the second name.
        test::writeFile(c.folder->filePath("planted"), planted);
        // QFile::rename() does not overwrite an existing file, so the old name has to go first.
        ASSERT_TRUE(QFile::remove(artefact));
        ASSERT_TRUE(QFile::rename(c.folder->filePath("planted"), artefact));

        const AppPlace r = release(InstallerKind::appimage, "~/Apps/Writer.AppImage");
        const auto outcome = test::await(AppInstaller(OsFamily::linux).install(Artefact{artefact, held}, r, true));
        const QString target = home.path() + "/Apps/Writer.AppImage";
        EXPECT_EQ(outcome, InstallOutcome::success());
        EXPECT_EQ(test::readFile(target), verified);
        EXPECT_EQ(test::sh("\"$1\" ok | grep -qx 'writer ok'", {target}), 0);
        EXPECT_FALSE(QFileInfo::exists(home.path() + "/planted-ran"));
        EXPECT_EQ(std::filesystem::status(target.toStdString()).permissions(), std::filesystem::perms(0755));
        struct stat installed {}, original {};
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &installed), 0);
        // The original is examined through the descriptor, because its old path now leads to the
        // planted program.
        ASSERT_EQ(::fstat(held->descriptor(), &original), 0);
        EXPECT_EQ(installed.st_ino == original.st_ino && installed.st_dev == original.st_dev, c.linked);
        EXPECT_EQ(QDir(home.path() + "/Apps").entryList(QDir::Files | QDir::Hidden), QStringList{"Writer.AppImage"});
        // The first row's second name would otherwise still lie in the folder when the next row,
        // which is meant to have none, uses it.
        QFile::remove(kept);
    }
}

TEST(AppInstaller, AMissingToolIsAnErrorNotAWait) {
    test::TempHome home;
    test::MacTools tools;
    // Set after the tools are in place, so that their "open" cannot be found either.
    qputenv("PATH", "/nonexistent");
    QTemporaryDir work;
    test::writeFile(work.filePath("Writer.pkg"), "package");
    try {
        // The target is an allowed place, so the install gets as far as starting its tool. The
        // time limit turns a wait without end into a failed test.
        test::await(AppInstaller(OsFamily::macos).install(work.filePath("Writer.pkg"),
                                                          release(InstallerKind::pkg, "/Applications/W.app")),
                    std::chrono::seconds(5));
        FAIL() << "installed without its tool";
    } catch (const std::runtime_error& e) {
        // The failed start is an exception carrying the program's name and the system's reason,
        // unlike a tool that ran and returned an error, which gives a failure outcome.
        EXPECT_STREQ(e.what(), "cannot start open: execvp: No such file or directory");
    }
}

TEST(InstallPaths, HomeExpansionAndBundlePaths) {
    test::TempHome home;
    qputenv("HOME", "/Users/a");
    EXPECT_EQ(expandHome("~/Applications/Writer.app"), "/Users/a/Applications/Writer.app");
    // The leading "~" is replaced as plain text and no other user is looked up: "/Users/a"
    // followed by "other/x" gives "/Users/aother/x". A "~" further in stays as it is.
    EXPECT_EQ(expandHome("~other/x"), "/Users/aother/x");
    EXPECT_EQ(expandHome("/Applications/~Writer.app"), "/Applications/~Writer.app");
    // With HOME gone USERPROFILE takes its place, and with both gone the prefix is empty, so "~/x"
    // becomes "/x".
    qunsetenv("HOME");
    qputenv("USERPROFILE", "C:/Users/a");
    EXPECT_EQ(expandHome("~/x"), "C:/Users/a/x");
    qunsetenv("USERPROFILE");
    EXPECT_EQ(expandHome("~/x"), "/x");

    const auto mac = OsFamily::macos;
    EXPECT_EQ(bundlePathOf("/Applications/Writer.app/Contents/MacOS/Writer", mac), "/Applications/Writer.app");
    // The ending is compared with its case: ".App" is not a bundle, and the path comes back whole.
    EXPECT_EQ(bundlePathOf("/Applications/Writer.App/x", mac), "/Applications/Writer.App/x");
    EXPECT_EQ(bundlePathOf("/opt/writer", mac), "/opt/writer");
    // Only a whole component ending in ".app" is a bundle, and only on macOS.
    EXPECT_EQ(bundlePathOf("/Users/a/.apps/Writer.AppImage", mac), "/Users/a/.apps/Writer.AppImage");
    EXPECT_EQ(bundlePathOf("/Users/a/apps/lower.appimage", mac), "/Users/a/apps/lower.appimage");
    EXPECT_EQ(bundlePathOf("/Applications/Writer.app/Contents", OsFamily::linux), "/Applications/Writer.app/Contents");
}

// Where an app may live: the catalog names the place, the hub decides whether it is one.
TEST(InstallPaths, AppsLiveOnlyWhereTheSystemKeepsApps) {
    test::TempHome home;
    const QString h = home.path();
    struct Case {
        OsFamily os;
        QString path;
        bool allowed;
    };
    // On Linux the path must lie below the home and end as an AppImage, in either case of letters.
    // Dot components are refused even where they would stay inside, as in
    // "/apps/./Writer.AppImage". Prefixes count by whole components, so "/ApplicationsX" does not
    // pass for "/Applications". A path into a bundle is accepted here, though not as an install
    // target further down.
    const Case cases[] = {
        {OsFamily::linux, h + "/.local/share/ostrel/apps/Writer.AppImage", true},
        {OsFamily::linux, h + "/Apps/lower.appimage", true},
        {OsFamily::linux, h + "/Writer.AppImage", true},
        {OsFamily::linux, h + "/.bashrc", false},
        {OsFamily::linux, h + "/Documents/notes.txt", false},
        {OsFamily::linux, h + "/Documents/diary.txt", false},
        {OsFamily::linux, h, false},
        {OsFamily::linux, h + "/.AppImage/..", false},
        {OsFamily::linux, h + "/apps/../../etc/Writer.AppImage", false},
        {OsFamily::linux, h + "/apps/./Writer.AppImage", false},
        {OsFamily::linux, "/tmp/Writer.AppImage", false},
        {OsFamily::linux, "/usr/bin/Writer.AppImage", false},
        {OsFamily::linux, "apps/Writer.AppImage", false},
        {OsFamily::linux, h + "Writer.AppImage", false},  // beside the home folder, not in it
        {OsFamily::macos, "/Applications/Writer.app", true},
        {OsFamily::macos, "/Applications/Studio/Writer.app", true},
        {OsFamily::macos, "/Applications/Writer.app/Contents/MacOS/Writer", true},
        {OsFamily::macos, h + "/Applications/Writer.app", true},
        {OsFamily::macos, "/Applications", false},
        {OsFamily::macos, "/Applications/Writer", false},
        {OsFamily::macos, "/Users/Shared/Writer.app", false},
        {OsFamily::macos, h + "/Documents/Writer.app", false},
        {OsFamily::macos, "/Applications/../Users/a/Writer.app", false},
        {OsFamily::macos, "/ApplicationsX/Writer.app", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((osFamilyName(c.os) + " " + c.path).toStdString());
        // A returned value is the reason for refusing, so an empty result means the path is
        // allowed.
        EXPECT_EQ(!refusalOfAppPath(c.path, c.os).has_value(), c.allowed);
    }
}

// What is already at the place is replaced only when it is the hub's own.
TEST(InstallPaths, AnExistingFileIsReplacedOnlyWhenRecordedOrAnAppImage) {
    test::TempHome home;
    const QString target = home.path() + "/Apps/Writer.AppImage";
    QDir().mkpath(home.path() + "/Apps");
    // The last argument says whether the file is recorded as this app's. It makes no difference
    // while the place is empty.
    EXPECT_FALSE(refusalOfInstallTarget(target, OsFamily::linux, false)) << "nothing there yet";
    test::writeFile(target, "dear diary");
    // The name ends correctly but the contents are plain text, so the file is taken for the user's
    // own. The record alone turns this answer around in the next line.
    EXPECT_TRUE(refusalOfInstallTarget(target, OsFamily::linux, false));
    EXPECT_FALSE(refusalOfInstallTarget(target, OsFamily::linux, true));
    // The literals are split because a hex escape takes in every hex digit that follows, and both
    // "E" and "A" are hex digits. The length, 4 + 4 + 3 = 11, is given because the text holds a
    // zero byte that would end it early.
    test::writeFile(target, QByteArray("\x7f" "ELF\x02\x01\x01\x00" "AI\x02", 11) + QByteArray(64, '\0'));
    EXPECT_TRUE(isAppImageFile(target));
    // An AppImage at the place may be replaced even without a record.
    EXPECT_FALSE(refusalOfInstallTarget(target, OsFamily::linux, false));
    // The same eleven bytes up to the last three, which are zero here, so those three decide the
    // answer.
    test::writeFile(target, QByteArray("\x7f" "ELF\x02\x01\x01\x00\x00\x00\x00", 11));
    EXPECT_FALSE(isAppImageFile(target)) << "an ELF program without the mark is not an AppImage";
    QFile::remove(target);
    QDir().mkpath(target);
    EXPECT_TRUE(refusalOfInstallTarget(target, OsFamily::linux, true)) << "a folder is never replaced";
    // Opening a named pipe for reading normally blocks until something opens it for writing, so a
    // careless check would hang here instead of returning false.
    EXPECT_EQ(test::sh("mkfifo \"$1\"", {home.path() + "/fifo.AppImage"}), 0);
    EXPECT_FALSE(isAppImageFile(home.path() + "/fifo.AppImage")) << "read without waiting for a writer";

    EXPECT_TRUE(refusalOfInstallTarget(home.path() + "/Applications/Writer.app/Contents/MacOS/Writer",
                                       OsFamily::macos, true))
        << "on macOS the target is the bundle itself";
}

// A catalog naming a user's file as the app's place: nothing is replaced, nothing started.
TEST(AppInstaller, OnLinuxAUsersOwnFilesAreNeverReplaced) {
    test::TempHome home;
    QTemporaryDir work;
    const QString artefact = work.filePath("Writer-1.4.0.AppImage");
    test::writeFile(artefact, "#!/bin/sh\n");
    test::writeFile(home.path() + "/.bashrc", "export EDITOR=vi\n");
    QDir().mkpath(home.path() + "/Apps");
    test::writeFile(home.path() + "/Apps/Notes.AppImage", "my notes, named oddly");
    // Three reasons for one refusal: a file that is no AppImage by name, one that is by name but
    // not by content, and a place outside the home.
    for (const QString& path : {QString("~/.bashrc"), QString("~/Apps/Notes.AppImage"), QString("/tmp/Writer.AppImage")}) {
        SCOPED_TRACE(path.toStdString());
        const auto outcome =
            test::await(AppInstaller(OsFamily::linux).install(artefact, release(InstallerKind::appimage, path)));
        EXPECT_EQ(outcome.status, InstallStatus::failure);
        EXPECT_TRUE(outcome.message.startsWith("Каталог вказує небезпечне місце для встановлення: "));
        // The message shows the expanded path, so the user sees the real place and not the "~"
        // form from the catalog.
        EXPECT_TRUE(outcome.message.contains(expandHome(path)));
    }
    EXPECT_EQ(test::readFile(home.path() + "/.bashrc"), "export EDITOR=vi\n");
    EXPECT_EQ(test::readFile(home.path() + "/Apps/Notes.AppImage"), "my notes, named oddly");
    EXPECT_FALSE(QFileInfo::exists("/tmp/Writer.AppImage"));

    // The same file, recorded as this app's: an update replaces it.
    const auto outcome = test::await(AppInstaller(OsFamily::linux)
                                         .install(artefact, release(InstallerKind::appimage, "~/Apps/Notes.AppImage"), true));
    // The path and contents are those refused above; the record passed as "true" is the one
    // difference.
    EXPECT_EQ(outcome, InstallOutcome::success());
    EXPECT_EQ(test::readFile(home.path() + "/Apps/Notes.AppImage"), "#!/bin/sh\n");
}

}  // namespace
