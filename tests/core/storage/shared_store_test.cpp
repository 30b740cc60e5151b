/*
 * Tests the folder shared between programs, from finding its root to replacing files in it and
 * reading files that others wrote. The writing tests plant leftovers, set their age and limit file
 * sizes, then check that the target holds either the old or the new content whole and that
 * temporaries are cleaned up by name and age. The reading tests make each kind of file with a
 * small shell script and expect a status, the bytes, and a reason when something is skipped.
 * Environment, working folder, size limit and signal handling belong to the whole process, so
 * tests that change them put them back.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QTemporaryDir>

#include "core/common/files.h"
#include "core/storage/shared_store.h"
#include "support/test_support.h"

using namespace ostrel;

namespace {

TEST(SharedStore, OpenCreatesTheFolderUnderHome) {
    test::TempHome home;
    auto store = test::await(SharedStore::open());
    EXPECT_EQ(store->root(), home.sharedRoot());
    EXPECT_TRUE(QFileInfo(home.sharedRoot()).isDir());
}

// The root is looked for in HOME, then USERPROFILE, then the working folder. TempHome sets up the
// environment first, and the test then takes the variables away one at a time.
TEST(SharedStore, FallsBackToUserProfileThenToTheWorkingFolder) {
    test::TempHome home;
    QTemporaryDir profile;
    qunsetenv("HOME");
    qputenv("USERPROFILE", QFile::encodeName(profile.path()));
    EXPECT_EQ(SharedStore::resolveRoot(),
              profile.path() + "/Library/Application Support/studio.ostrel/shared");

    qunsetenv("USERPROFILE");
    QTemporaryDir cwd;
    const QString old = QDir::currentPath();
    QDir::setCurrent(cwd.path());
    auto store = test::await(SharedStore::open());
    // Restored before any check, so a failure cannot leave later tests in a folder about to be
    // deleted. The root must still be valid afterwards, which requires an absolute path.
    QDir::setCurrent(old);
    // The canonical path is compared because the temporary folder may itself be reached through a
    // link, while the current folder is reported resolved.
    EXPECT_EQ(store->root(), QDir(cwd.path()).canonicalPath() + "/Library/Application Support/studio.ostrel/shared");
    EXPECT_TRUE(QFileInfo(store->root()).isDir());
}

TEST(SharedStore, ExistingContentIsLeftAlone) {
    test::TempHome home;
    QDir().mkpath(home.sharedRoot() + "/activity");
    test::writeFile(home.sharedRoot() + "/activity/tamrin.json", "{}");
    auto store = test::await(SharedStore::open());
    EXPECT_EQ(store->subdir("activity"), home.sharedRoot() + "/activity");
    // Neither opening the store nor asking for the subfolder may touch a file that is already
    // there.
    EXPECT_EQ(test::readFile(home.sharedRoot() + "/activity/tamrin.json"), "{}");
    const QString projects = store->subdir("projects");
    EXPECT_TRUE(QDir(projects).isEmpty());
}

TEST(SharedStore, AtomicWriteReplacesTargetAndLeftoverTemporary) {
    test::TempHome home;
    auto store = test::await(SharedStore::open());
    const QString target = store->root() + "/session.json";
    test::writeFile(target, "old");
    // Left by writers that were killed: an old one goes, a fresh one may still be in use.
    for (const QString& name : {target + ".tmp", target + ".k3x9.tmp"}) {
        test::writeFile(name, "a much longer leftover from an interrupted write");
        // Setting a file's time needs it open. One hour back makes it old enough to count as
        // abandoned.
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    test::writeFile(target + ".fresh.tmp", "another writer at work");
    test::await(store->atomicWrite(target, "new ✓"));
    EXPECT_EQ(test::readFile(target), QByteArray("new ✓"));
    EXPECT_FALSE(QFileInfo::exists(target + ".tmp"));
    EXPECT_FALSE(QFileInfo::exists(target + ".k3x9.tmp"));
    EXPECT_TRUE(QFileInfo::exists(target + ".fresh.tmp"));
    // Two files remain: the target and the fresh temporary of the other writer.
    EXPECT_EQ(QDir(store->root()).entryList(QDir::Files).size(), 2);
}

TEST(SharedStore, OwnerOnlyWriteIsNeverWiderThan0600) {
    test::TempHome home;
    auto store = test::await(SharedStore::open());
    const QString target = store->root() + "/session.json";
    // This leftover has the wider mode 0644 and the plain temporary name. Writing into it as it
    // stands would carry that mode over to the target when it is renamed.
    test::writeFile(target + ".tmp", "leftover");
    ::chmod(QFile::encodeName(target + ".tmp").constData(), 0644);
    // The last argument asks for a file that its owner alone can read and write.
    test::await(store->atomicWrite(target, "secret", true));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    // The mask drops the file type bits, which st_mode also holds, and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SharedStore, FailedWriteKeepsThePreviousContent) {
    test::TempHome home;
    auto store = test::await(SharedStore::open());
    const QString target = store->root() + "/session.json";
    test::writeFile(target, "previous");
    // Files may grow to 4 bytes only: the write fails half-way (EFBIG).
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the size limit raises SIGXFSZ, which by default ends the process. Ignored, it
    // lets the write fail with EFBIG, the error under test.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Lowers the soft limit alone. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The text has 14 bytes and 4 may be written. The check is an EXPECT, so the test goes on to
    // lift the limit, which holds for every file the process writes, even if no error is thrown.
    EXPECT_THROW(test::await(store->atomicWrite(target, "new and longer")), FileSystemError);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(test::readFile(target), "previous");
    // Hidden files are listed too, so a temporary whose name starts with a dot would not go
    // unnoticed.
    EXPECT_EQ(QDir(store->root()).entryList(QDir::Files | QDir::Hidden), QStringList{"session.json"})
        << "the temporary file stays behind";
}

// Names other programs keep beside the target: only the writer's own names go.
TEST(SharedStore, CleanUpTakesOnlyTheWritersOwnTemporaries) {
    test::TempHome home;
    auto store = test::await(SharedStore::open());
    const QString target = store->root() + "/session.json";
    // Each name misses the writer's pattern in one way or another: upper case, a hyphen, two parts
    // before .tmp, no dot before tmp, something after it, or a different target name.
    const QStringList theirs{"session.json.Backup.TMP", "session.json.k3x9.TMP", "session.json.TMP",
                             "session.json.backup-1.tmp", "session.json.old.bak.tmp", "session.json.mytmp",
                             "session.json.k3x9.tmp.keep", "Session.json.k3x9.tmp", "other.json.k3x9.tmp"};
    // The writer's own names are the target followed by .tmp, or by one part of lower-case letters
    // and digits and then .tmp.
    const QStringList ours{"session.json.tmp", "session.json.3w5e11264sgsg.tmp"};
    for (const QString& name : theirs + ours) {
        test::writeFile(store->root() + "/" + name, "kept by another program");
        QFile f(store->root() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // All files are aged alike, so the name is the only thing that decides which ones go.
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    test::await(store->atomicWrite(target, "new"));
    for (const QString& name : theirs) EXPECT_TRUE(QFileInfo::exists(store->root() + "/" + name)) << name.toStdString();
    for (const QString& name : ours) EXPECT_FALSE(QFileInfo::exists(store->root() + "/" + name)) << name.toStdString();
}

// --- files other programs write ----------------------------------------------

struct OutsideCase {
    const char* name;
    const char* make;  // sh script; $1 is the path to read, $2 a scratch folder
    OutsideFile::Status status;
    QByteArray bytes;
};

// GoogleTest finds this by argument lookup and prints the name for a failing case; without it the
// struct would be shown as raw bytes.
void PrintTo(const OutsideCase& c, std::ostream* os) { *os << c.name; }

class OutsideFileRead : public ::testing::TestWithParam<OutsideCase> {
protected:
    // The cases of 64 and 65 bytes are built around this value, so they must change together with
    // it.
    static constexpr qint64 kBound = 64;
    QTemporaryDir dir;
};

TEST_P(OutsideFileRead, OnlyRegularFilesWithinTheBoundAreRead) {
    const OutsideCase& c = GetParam();
    const QString path = dir.path() + "/file.json";
    // Asserted, because a script that failed would leave no file and the case would test something
    // else.
    ASSERT_EQ(test::sh(QString::fromUtf8(c.make), {path, dir.path()}), 0);
    const OutsideFile read = readOutsideFile(path, kBound);
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(read.bytes, c.bytes);
    // A reason is given when something is there but is not read. A missing file is an ordinary
    // answer and has none.
    const bool skipped = c.status == OutsideFile::Status::NotRegular || c.status == OutsideFile::Status::TooLarge;
    EXPECT_EQ(read.reason.isEmpty(), !skipped) << read.reason.toStdString();
    if (skipped) EXPECT_TRUE(read.reason.startsWith(path + ": ")) << read.reason.toStdString();
}

// The kinds differ in what a plain read would do: a FIFO could block waiting for a writer,
// /dev/zero never ends, and /dev/null would pass for an empty file. Links are judged by what they
// lead to, so a dangling one counts as missing.
INSTANTIATE_TEST_SUITE_P(
    Kinds, OutsideFileRead,
    ::testing::Values(
        OutsideCase{"regular", R"(printf '{"a":1}' > "$1")", OutsideFile::Status::Read, R"({"a":1})"},
        OutsideCase{"empty", R"(: > "$1")", OutsideFile::Status::Read, ""},
        OutsideCase{"link to a regular file", R"(printf 'x' > "$2/real" && ln -s "$2/real" "$1")",
                    OutsideFile::Status::Read, "x"},
        OutsideCase{"exactly the bound", R"(head -c 64 /dev/zero | tr '\0' '[' > "$1")", OutsideFile::Status::Read,
                    QByteArray(64, '[')},
        OutsideCase{"one byte over the bound", R"(head -c 65 /dev/zero | tr '\0' '[' > "$1")",
                    OutsideFile::Status::TooLarge, ""},
        OutsideCase{"missing", "true", OutsideFile::Status::Missing, ""},
        OutsideCase{"dangling link", R"(ln -s "$2/gone" "$1")", OutsideFile::Status::Missing, ""},
        OutsideCase{"FIFO", R"(mkfifo "$1")", OutsideFile::Status::NotRegular, ""},
        OutsideCase{"link to a FIFO", R"(mkfifo "$2/pipe" && ln -s "$2/pipe" "$1")", OutsideFile::Status::NotRegular,
                    ""},
        OutsideCase{"link to /dev/zero", R"(ln -s /dev/zero "$1")", OutsideFile::Status::NotRegular, ""},
        OutsideCase{"link to /dev/null", R"(ln -s /dev/null "$1")", OutsideFile::Status::NotRegular, ""},
        OutsideCase{"folder", R"(mkdir "$1")", OutsideFile::Status::NotRegular, ""}),
    [](const auto& info) {
        std::string n = info.param.name;
        // Test names may hold only letters, digits and underscores, so "link to /dev/zero" becomes
        // link_to__dev_zero. The cast is needed because isalnum() is undefined for negative char
        // values.
        for (char& c : n) if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

TEST(OutsideFile, ASocketIsNeverRead) {
    QTemporaryDir dir;
    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    // Listening creates the socket at this path, and the server must stay alive while the file is
    // read.
    ASSERT_TRUE(server.listen(dir.path() + "/session.json"));
    const OutsideFile read = readOutsideFile(dir.path() + "/session.json", 1024);
    EXPECT_EQ(read.status, OutsideFile::Status::NotRegular);
    EXPECT_TRUE(read.reason.endsWith("not a regular file, skipped")) << read.reason.toStdString();
}

// Another program picks the name: it cannot put a line of its own into the log.
TEST(OutsideFile, TheReasonEscapesControlCharactersOfTheName) {
    QTemporaryDir dir;
    // The name holds a line break and an escape sequence that clears a terminal. In the reason
    // they must appear as the visible characters \n and \e, so the message stays on one line.
    const QString path = dir.path() + "/a\n[SessionStore] forged\x1b[2J.json";
    ASSERT_EQ(test::sh(R"(mkfifo "$1")", {path}), 0);
    const OutsideFile read = readOutsideFile(path, 1024);
    EXPECT_EQ(read.status, OutsideFile::Status::NotRegular);
    EXPECT_EQ(read.reason, dir.path() + "/a\\n[SessionStore] forged\\e[2J.json: not a regular file, skipped");
}

TEST(SharedStore, ProviderNeedsItsOverride) {
    // Reads the provider with nothing put in its place and pins the message that names main() as
    // where to do so.
    test::expectOverrideMessage(sharedStoreProvider, "Override sharedStoreProvider from main()");
}

}  // namespace
