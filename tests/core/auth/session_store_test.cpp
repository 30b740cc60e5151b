/*
 * Tests how the signed-in session is kept in session.json and how changes to that file reach
 * listeners. The fixture opens a SharedStore under a temporary home and puts a SessionStore on it;
 * the read tests then plant files of every kind the cases list, while the watch tests change the
 * file from a shell as another process would. Watch callbacks run on the event loop, so those
 * tests collect values in a vector and keep the loop running until the expected one arrives. The
 * last UserSession tests need no file at all and check the value type alone.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include "core/auth/session_store.h"
#include "core/common/log.h"
#include "core/storage/shared_store.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// Both tokens have recognisable texts, so a test can search output for them. The avatar is left
// unset to cover the null case.
UserSession sampleSession(const QString& token = "access-1") {
    UserSession s;
    s.accessToken = token;
    s.refreshToken = QStringLiteral("refresh-secret");
    // The last argument is 250 microseconds. It makes this time print with six fraction digits
    // (.000250Z), while times without microseconds print with three (.000Z).
    s.accessTokenExpiresAt = DateTime::utc(2026, 12, 14, 13, 0, 0, 0, 250);
    s.issuedAt = DateTime::utc(2026, 12, 14, 12);
    s.profile.id = "u-1";
    s.profile.email = "olena@example.com";
    s.profile.displayName = "Олена";
    s.profile.plan = "Pro";
    s.profile.planRenewsAt = DateTime::utc(2027, 1, 1);
    return s;
}

class SessionStoreTest : public ::testing::Test {
protected:
    // Runs after the fixture's members are built, so the temporary home is already in place when
    // the shared store opens.
    void SetUp() override {
        shared = test::await(SharedStore::open());
        store = std::make_shared<SessionStore>(shared);
    }
    QString file() const { return home.sharedRoot() + "/session.json"; }

    test::TempHome home;
    std::shared_ptr<SharedStore> shared;
    std::shared_ptr<SessionStore> store;
};

TEST_F(SessionStoreTest, WriteDropsTheRefreshTokenAndRestrictsTheFile) {
    const UserSession s = sampleSession();
    test::await(store->write(s));
    // Compares the whole text, so the order of the keys, the explicit nulls and the number of
    // fraction digits are all part of the format. A change to any of them breaks this test even if
    // the file still reads back.
    EXPECT_EQ(test::readFile(file()),
              "{\"accessToken\":\"access-1\",\"refreshToken\":null,"
              "\"accessTokenExpiresAt\":\"2026-12-14T13:00:00.000250Z\","
              "\"profile\":{\"id\":\"u-1\",\"email\":\"olena@example.com\",\"displayName\":\"Олена\","
              "\"avatarUrl\":null,\"plan\":\"Pro\",\"planRenewsAt\":\"2027-01-01T00:00:00.000Z\"},"
              "\"issuedAt\":\"2026-12-14T12:00:00.000Z\"}");
    // What comes back equals the original in everything but the refresh token, which write()
    // replaced with null.
    EXPECT_EQ(test::await(store->read()), s.copyWith({.refreshToken = std::optional<QString>()}));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

struct ReadCase {
    const char* name;
    QByteArray content;
    bool valid;
};

// GoogleTest finds this overload by the argument type and prints the case name instead of the raw
// content.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class SessionRead : public SessionStoreTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SessionRead, BadFilesReadAsNothing) {
    test::writeFile(file(), GetParam().content);
    const auto read = test::await(store->read());
    EXPECT_EQ(read.has_value(), GetParam().valid) << GetParam().name;
}

// This and kTimes are bare members without outer braces, so a case can join them with commas and
// leave one out to test its absence.
const QByteArray kProfile = R"("profile":{"id":"u","email":"e@x","displayName":"E"})";
const QByteArray kTimes = R"("accessTokenExpiresAt":"2026-01-01T00:00:00Z","issuedAt":"2026-01-01T00:00:00Z")";

// Each false case breaks one thing and keeps the rest valid where it can. In "bad date" it is the
// expiry "soon" that fails, since a date without a time, as in its issuedAt, is accepted elsewhere
// in these tests. In "invalid utf-8" the first byte opens a two-byte sequence that the second, a
// plain bracket, cannot finish.
INSTANTIATE_TEST_SUITE_P(
    Files, SessionRead,
    ::testing::Values(
        ReadCase{"minimal", "{\"accessToken\":\"t\"," + kTimes + "," + kProfile + "}", true},
        ReadCase{"unknown keys", "{\"x\":[1],\"accessToken\":\"t\"," + kTimes + "," + kProfile + "}", true},
        ReadCase{"empty", "", false},
        ReadCase{"array", "[]", false},
        ReadCase{"not json", "session", false},
        ReadCase{"truncated", "{\"accessToken\":\"t\"," + kTimes, false},
        ReadCase{"invalid utf-8", "{\"accessToken\":\"\xc3\x28\"," + kTimes + "," + kProfile + "}", false},
        ReadCase{"no token", "{" + kTimes + "," + kProfile + "}", false},
        ReadCase{"numeric token", "{\"accessToken\":5," + kTimes + "," + kProfile + "}", false},
        ReadCase{"bad date", "{\"accessToken\":\"t\",\"accessTokenExpiresAt\":\"soon\",\"issuedAt\":\"2026-01-01\"," + kProfile + "}", false},
        ReadCase{"profile not object", "{\"accessToken\":\"t\"," + kTimes + ",\"profile\":\"u\"}", false},
        ReadCase{"profile missing", "{\"accessToken\":\"t\"," + kTimes + "}", false},
        ReadCase{"numeric plan", "{\"accessToken\":\"t\"," + kTimes + R"(,"profile":{"id":"u","email":"e","displayName":"E","plan":3}})", false},
        ReadCase{"bad renewal date", "{\"accessToken\":\"t\"," + kTimes + R"(,"profile":{"id":"u","email":"e","displayName":"E","planRenewsAt":"x"}})", false}),
    [](const auto& info) {
        std::string n = info.param.name;
        // GoogleTest allows only letters, digits and underscores here, so "invalid utf-8" becomes
        // "invalid_utf_8". The cast matters because isalnum is undefined for a negative char.
        for (char& c : n) if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

// session.json as a hostile or broken sibling may leave it: never waited on, never
// read past the bound, and a link to a real file still counts.
struct KindCase {
    const char* name;
    // The script also gets $3, the size limit in bytes, for the cases that fill a file up to the
    // limit or one byte past it.
    const char* make;  // sh script; $1 is session.json, $2 a valid session's text
    bool valid;
    const char* logged;  // the end of the log line, or "" for none
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class SessionFileKind : public SessionStoreTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(SessionFileKind, OnlyARegularFileWithinTheBoundIsRead) {
    const KindCase& c = GetParam();
    // A script that fails must stop the test here: with no file in place, read() would return
    // nothing and a case expecting false could pass for the wrong reason.
    ASSERT_EQ(test::sh(QString::fromUtf8(c.make), {file(), QString::fromUtf8("{\"accessToken\":\"t\"," + kTimes + "," + kProfile + "}"),
                                                   QString::number(SessionStore::kMaxFileBytes)}), 0);
    LogCapture log;
    EXPECT_EQ(test::await(store->read()).has_value(), c.valid);
    // The synchronous read has to obey the same rules as the awaited one.
    EXPECT_EQ(store->readNow().has_value(), c.valid);
    if (*c.logged) {
        const QString line = "[SessionStore] " + file() + ": " + c.logged;
        // The line is expected twice because read() and readNow() each log the skip once.
        EXPECT_EQ(log.lines(), QStringList({line, line}));
    } else {
        EXPECT_EQ(log.lines(), QStringList());
    }
}

// The padding is the limit minus the length of the session text: a text of 200 bytes gets 1048576
// - 200 = 1048376 spaces. JSON allows trailing spaces, so that file is a valid session of exactly
// the largest size. With one space more it is still valid JSON, so only the size check can turn it
// down.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SessionFileKind,
    ::testing::Values(
        KindCase{"link to a session", R"(printf '%s' "$2" > "$1.real" && ln -s "$1.real" "$1")", true, ""},
        KindCase{"session padded to the bound",
                 R"(printf '%s' "$2" > "$1" && head -c $(($3 - ${#2})) /dev/zero | tr '\0' ' ' >> "$1")", true, ""},
        KindCase{"FIFO", R"(mkfifo "$1")", false, "not a regular file, skipped"},
        KindCase{"link to /dev/zero", R"(ln -s /dev/zero "$1")", false, "not a regular file, skipped"},
        KindCase{"folder", R"(mkdir "$1")", false, "not a regular file, skipped"},
        KindCase{"session padded past the bound",
                 R"(printf '%s' "$2" > "$1" && head -c $(($3 - ${#2} + 1)) /dev/zero | tr '\0' ' ' >> "$1")", false,
                 "larger than 1048576 bytes, skipped"},
        KindCase{"brackets past the bound", R"(head -c $(($3 + 1)) /dev/zero | tr '\0' '[' > "$1")", false,
                 "larger than 1048576 bytes, skipped"}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& c : n) if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

// Unlike write(), read() does not drop a refresh token: one that a sibling put in the file comes
// through. A null plan and a missing one of the other optional fields must not make the session
// invalid.
TEST_F(SessionStoreTest, OptionalFieldsTakeTheirDefaultsAndSiblingTokensAreKept) {
    test::writeFile(file(), R"({"accessToken":"t","refreshToken":"sibling-refresh",)"
                            R"("accessTokenExpiresAt":"2026-05-01T12:00:00+02:00","issuedAt":"2026-05-01",)"
                            R"("profile":{"id":"u","email":"e@x","displayName":"E","plan":null}})");
    const auto s = test::await(store->read());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->refreshToken, QString("sibling-refresh"));
    EXPECT_EQ(s->profile.plan, "Free");
    EXPECT_EQ(s->profile.avatarUrl, std::nullopt);
    EXPECT_EQ(s->profile.planRenewsAt, std::nullopt);
    // The offset is applied on reading: 12:00 at +02:00 is 10:00 UTC.
    EXPECT_EQ(s->accessTokenExpiresAt.toIso8601(), "2026-05-01T10:00:00.000Z");
    // A date with no zone is taken as local time and is not silently turned into UTC.
    EXPECT_FALSE(s->issuedAt.isUtc());
}

TEST_F(SessionStoreTest, ClearDeletesAndToleratesAMissingFile) {
    test::await(store->write(sampleSession()));
    test::await(store->clear());
    EXPECT_FALSE(QFile::exists(file()));
    // The file is already gone here, so signing out twice must not throw.
    test::await(store->clear());
    EXPECT_EQ(test::await(store->read()), std::nullopt);
}

// toString() may end up in logs, so it may show the profile but neither token.
TEST(UserSession, DiagnosticTextNamesFieldsButNeverTokens) {
    const QString text = sampleSession("access-secret").toString();
    EXPECT_TRUE(text.startsWith("UserSession(")) << text.toStdString();
    EXPECT_TRUE(text.contains("olena@example.com"));
    EXPECT_FALSE(text.contains("access-secret"));
    EXPECT_FALSE(text.contains("refresh-secret"));
}

TEST(UserSession, CopyWithKeepsOrClearsTheRefreshToken) {
    const UserSession s = sampleSession();
    EXPECT_EQ(s.copyWith({.accessToken = QString("a2")}).refreshToken, s.refreshToken);
    EXPECT_EQ(s.copyWith({.accessToken = QString("a2")}).accessToken, "a2");
    // Leaving refreshToken out keeps the old value, while passing an empty optional clears it. The
    // two must stay distinct, because write() has to be able to store a session without the token.
    EXPECT_EQ(s.copyWith({.refreshToken = std::optional<QString>()}).refreshToken, std::nullopt);
    EXPECT_EQ(s.copyWith({}), s);
    EXPECT_EQ(s.copyWith({}).hash(), s.hash());
    // Equality looks at the UTC flag as well as the instant, so the same moment in local time
    // makes a different session.
    EXPECT_NE(s.copyWith({.issuedAt = s.issuedAt.toLocal()}), s);
}

// --- watch ------------------------------------------------------------------

// Every watch test runs with the native folder watcher and with the portable one
// used on systems without it.
class SessionWatchTest : public SessionStoreTest, public ::testing::WithParamInterface<DirectoryWatcher::Factory> {
protected:
    // The base sets up the shared store and a default SessionStore; the latter is then replaced by
    // one that builds its watcher with the factory under test.
    void SetUp() override {
        SessionStoreTest::SetUp();
        store = std::make_shared<SessionStore>(shared, GetParam());
    }
    // Callbacks only record what they hear. An error is kept rather than thrown, so a test can
    // check at the end that the watch never failed.
    void listen() {
        subscription = store->watch().listen({[this](const std::optional<UserSession>& v) { values.push_back(v); },
                                              [this](std::exception_ptr e) { error = e; },
                                              {}});
    }
    // Runs the event loop while it waits, without which no value could arrive. More than n values
    // also pass, so tests that need an exact number compare the size themselves.
    bool waitForCount(size_t n) { return test::runUntil([&] { return values.size() >= n; }); }

    std::vector<std::optional<UserSession>> values;
    std::exception_ptr error;
    // Declared last and so destroyed first, before the vector and the error that its callbacks
    // write to.
    StreamSubscription subscription;
};

TEST_P(SessionWatchTest, FirstValueIsTheCurrentFile) {
    test::await(store->write(sampleSession("already-there")));
    listen();
    EXPECT_TRUE(values.empty());  // delivered on the event loop, not inside listen()
    ASSERT_TRUE(waitForCount(1));
    ASSERT_TRUE(values[0]);
    EXPECT_EQ(values[0]->accessToken, "already-there");
}

TEST_P(SessionWatchTest, AnotherProcessRenamingIntoPlaceYieldsTheNewSession) {
    listen();
    ASSERT_TRUE(waitForCount(1));
    EXPECT_EQ(values[0], std::nullopt);
    // Emptied so that the counts below cover only what the sibling's change brings.
    values.clear();
    ASSERT_EQ(test::sh(R"(printf '{"accessToken":"from-sibling",%s,%s}' "$1" "$2" > "$3.tmp")",
                       {QString::fromUtf8(kTimes), QString::fromUtf8(kProfile), file()}), 0);
    // Nothing to wait for when no event is expected, so the loop simply runs for a while to give a
    // wrong one time to show up.
    test::runFor(100ms);
    EXPECT_TRUE(values.empty()) << "the temporary file alone is not a change";
    ASSERT_EQ(test::sh("mv \"$1.tmp\" \"$1\"", {file()}), 0);
    ASSERT_TRUE(waitForCount(1));
    ASSERT_TRUE(values.back());
    EXPECT_EQ(values.back()->accessToken, "from-sibling");
}

TEST_P(SessionWatchTest, DeletionAndBreakageYieldNothing) {
    test::await(store->write(sampleSession()));
    listen();
    ASSERT_TRUE(waitForCount(1));
    ASSERT_EQ(test::sh("rm \"$1\"", {file()}), 0);
    ASSERT_TRUE(waitForCount(2));
    EXPECT_EQ(values.back(), std::nullopt);

    test::await(store->write(sampleSession("again")));
    // Waits for the content rather than a count, so it does not matter how many values one write
    // leads to.
    ASSERT_TRUE(test::runUntil([&] { return values.back() && values.back()->accessToken == "again"; }));
    ASSERT_EQ(test::sh("printf 'not json' > \"$1\"", {file()}), 0);  // written in place
    ASSERT_TRUE(test::runUntil([&] { return !values.back(); }));
}

// A sibling putting a FIFO or a link to /dev/zero in place of the file signs
// out; the watch goes on and hears the next real session.
TEST_P(SessionWatchTest, AFifoOrADeviceInPlaceOfTheFileSignsOutAndTheWatchGoesOn) {
    test::await(store->write(sampleSession("first")));
    listen();
    ASSERT_TRUE(waitForCount(1));
    LogCapture log;
    // Opening a FIFO for reading normally blocks until a writer comes, so a watch that opened it
    // that way would hang here instead of reporting a signed-out state.
    ASSERT_EQ(test::sh(R"(rm "$1" && mkfifo "$1")", {file()}), 0);
    ASSERT_TRUE(test::runUntil([&] { return !values.back(); }));
    test::await(store->write(sampleSession("second")));
    ASSERT_TRUE(test::runUntil([&] { return values.back() && values.back()->accessToken == "second"; }));
    // The link is made under another name and then renamed over the file, so session.json turns
    // from a file into a device in one step. With -T, mv treats the target as a plain name and
    // never as a folder to move into.
    ASSERT_EQ(test::sh(R"(ln -sf /dev/zero "$1.link" && mv -T "$1.link" "$1")", {file()}), 0);
    ASSERT_TRUE(test::runUntil([&] { return !values.back(); }));
    test::await(store->write(sampleSession("third")));
    ASSERT_TRUE(test::runUntil([&] { return values.back() && values.back()->accessToken == "third"; }));
    EXPECT_FALSE(error);
    EXPECT_TRUE(log.lines().contains("[SessionStore] " + file() + ": not a regular file, skipped"))
        << log.lines().join('\n').toStdString();
}

TEST_P(SessionWatchTest, OtherEntriesAreIgnored) {
    listen();
    ASSERT_TRUE(waitForCount(1));
    // The near misses matter most: a name that merely ends in session.json, and the exact name one
    // folder deeper. Matching by suffix or watching subfolders would produce extra values.
    ASSERT_EQ(test::sh("mkdir \"$1/activity\" && printf x > \"$1/activity/t.json\" && printf x > \"$1/other.json\" && "
                       "printf x > \"$1/old-session.json\" && printf x > \"$1/activity/session.json\"",
                       {home.sharedRoot()}), 0);
    test::runFor(100ms);
    EXPECT_EQ(values.size(), 1u);
}

// The folder removed or moved away signs out; signing in again here, or a sibling
// recreating the folder, brings the watch back without a restart.
TEST_P(SessionWatchTest, ALostFolderSignsOutAndTheWatchComesBackWithIt) {
    test::await(store->write(sampleSession("first")));
    listen();
    ASSERT_TRUE(waitForCount(1));
    LogCapture log;

    ASSERT_EQ(test::sh("rm -rf \"$1\"", {home.sharedRoot()}), 0);
    ASSERT_TRUE(test::runUntil([&] { return !values.back(); }));
    // The folder is gone at this point, so write() has to create it again before the watch can
    // find it.
    test::await(store->write(sampleSession("signed-in-again")));
    ASSERT_TRUE(test::runUntil([&] { return values.back() && values.back()->accessToken == "signed-in-again"; }));
    // A later change by a sibling is heard: the watch itself is back, not one read.
    ASSERT_EQ(test::sh(R"(printf '{"accessToken":"sibling",%s,%s}' "$1" "$2" > "$3.tmp" && mv "$3.tmp" "$3")",
                       {QString::fromUtf8(kTimes), QString::fromUtf8(kProfile), file()}), 0);
    ASSERT_TRUE(test::runUntil([&] { return values.back() && values.back()->accessToken == "sibling"; }));

    // The old folder lives on under another name with its session inside. A watch still tied to it
    // would miss the new folder at the same path.
    ASSERT_EQ(test::sh(R"(mv "$1" "$1.away" && mkdir "$1" && printf '{"accessToken":"recreated",%s,%s}' "$2" "$3" > "$1/session.json")",
                       {home.sharedRoot(), QString::fromUtf8(kTimes), QString::fromUtf8(kProfile)}), 0);
    ASSERT_TRUE(test::runUntil([&] { return values.back() && values.back()->accessToken == "recreated"; }));
    EXPECT_FALSE(error);
    EXPECT_FALSE(log.lines().isEmpty());
    // Compares each value with the one before it: losing the folder can cause several events, but
    // listeners should hear one change of state only once.
    for (size_t i = 1; i < values.size(); ++i) EXPECT_NE(values[i], values[i - 1]) << "no value twice in a row";
}

TEST_P(SessionWatchTest, CancelledSubscriptionHearsNothingMore) {
    listen();
    ASSERT_TRUE(waitForCount(1));
    subscription.cancel();
    test::await(store->write(sampleSession()));
    test::runFor(100ms);
    EXPECT_EQ(values.size(), 1u);
}

TEST_P(SessionWatchTest, SessionProviderGoesFromLoadingToData) {
    ProviderContainer c({sharedStoreProvider.overrideWithValue(shared)});
    std::vector<std::string> seen;
    auto sub = c.listen(sessionProvider, [&](const AsyncValue<std::optional<UserSession>>& v) {
        seen.push_back(v.when([] { return std::string("loading"); },
                              [](const std::optional<UserSession>& s) {
                                  return s ? s->accessToken.toStdString() : std::string("signed out");
                              },
                              [](auto) { return std::string("error"); }));
    }, true);
    // Lets both "loading" and "signed out" be recorded before the write; otherwise the first read
    // could already find the new session.
    ASSERT_TRUE(test::runUntil([&] { return seen.size() >= 2; }));
    // Written through a separate SessionStore, so the provider can learn of it only by way of the
    // shared folder.
    test::await(SessionStore(shared).write(sampleSession("signed-in")));
    ASSERT_TRUE(test::runUntil([&] { return seen.back() == "signed-in"; }));
    EXPECT_EQ(seen[0], "loading");
    EXPECT_EQ(seen[1], "signed out");
}

// The names go by index, so they must follow the order of the factories in the list.
INSTANTIATE_TEST_SUITE_P(Watchers, SessionWatchTest,
                         ::testing::Values(&DirectoryWatcher::create, &DirectoryWatcher::createPortable),
                         [](const auto& info) { return info.index == 0 ? "native" : "portable"; });

}  // namespace
