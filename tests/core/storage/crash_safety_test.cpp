#include <gtest/gtest.h>

#include <csignal>

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include "core/auth/session_store.h"
#include "core/storage/shared_store.h"
#include "support/test_support.h"

using namespace ostrel;

namespace {

// The helper, started in the test's home; returns once it has written once.
std::unique_ptr<QProcess> startWriter(const QStringList& args) {
    auto p = std::make_unique<QProcess>();
    p->start(QStringLiteral(ATOMIC_WRITER_PATH), args);
    EXPECT_TRUE(p->waitForStarted());
    EXPECT_TRUE(p->waitForReadyRead(10'000)) << "the writer never wrote";
    return p;
}

struct Target {
    const char* mode;
    // What a reader finds after the kill: "a", "b", or what went wrong.
    std::function<QString(const test::TempHome&)> read;
};

QString bytesOf(const QString& path, const QByteArray& a, const QByteArray& b) {
    const QByteArray bytes = test::readFile(path);
    if (bytes.startsWith(a)) return bytes.size() > 300'000 ? "a" : "torn a";
    if (bytes.startsWith(b)) return bytes.size() > 200'000 ? "b" : "torn b";
    return "unknown content: " + QString::fromLatin1(bytes.left(40));
}

void PrintTo(const Target& target, std::ostream* os) { *os << target.mode; }

class KilledMidWrite : public ::testing::TestWithParam<Target> {};

// The writer is killed (SIGKILL) at random moments, many times over: the file
// it was replacing is always one whole version, never a mix or a stub.
TEST_P(KilledMidWrite, ThePreviousFileIsWhole) {
    test::TempHome home;
    const Target& target = GetParam();
    QStringList args{target.mode};
    if (QString(target.mode) == "cache") args << home.path() + "/cache/catalog.json";
    if (QString(target.mode) == "install") args << home.path() + "/apps/Tamrin.AppImage";
    if (QString(target.mode) == "cache") QDir().mkpath(home.path() + "/cache");
    QMap<QString, int> seen;
    for (int round = 0; round < 40; ++round) {
        auto writer = startWriter(args);
        QTest::qSleep(QRandomGenerator::global()->bounded(25));
        // A writer that already ended has no id: kill(0) would end this whole process group.
        ASSERT_GT(writer->processId(), 0) << "the writer ended by itself: " << writer->readAllStandardError().toStdString();
        ::kill(static_cast<pid_t>(writer->processId()), SIGKILL);
        ASSERT_TRUE(writer->waitForFinished(5000));
        const QString found = target.read(home);
        ASSERT_TRUE(found == "a" || found == "b") << "round " << round << ": " << found.toStdString();
        ++seen[found];
    }
    EXPECT_EQ(seen.size(), 2) << "the kills never fell between two versions";
}

INSTANTIATE_TEST_SUITE_P(
    Files, KilledMidWrite,
    ::testing::Values(
        Target{"session",
               [](const test::TempHome&) {
                   auto store = SessionStore(test::await(SharedStore::open()));
                   const std::optional<UserSession> s = store.readNow();
                   return s ? s->accessToken : QStringLiteral("no session");
               }},
        Target{"cache",
               [](const test::TempHome& home) {
                   return bytesOf(home.path() + "/cache/catalog.json", "{\"catalog\":\"a", "{\"catalog\":\"b");
               }},
        Target{"install",
               [](const test::TempHome& home) {
                   const QByteArray bytes = test::readFile(home.path() + "/apps/Tamrin.AppImage");
                   const QByteArray head = bytes.left(20);
                   if (bytes.size() != 2'000'021) return QStringLiteral("torn program (%1 bytes)").arg(bytes.size());
                   return head.contains("build a") ? QStringLiteral("a")
                                                   : head.contains("build b") ? QStringLiteral("b")
                                                                              : QStringLiteral("unknown program");
               }}),
    [](const auto& info) { return std::string(info.param.mode); });

// Two programs of the hub (the window and the command line) replacing the same
// file at the same moment: a reader meanwhile finds one whole version each time.
TEST(AtomicWrite, TwoWritersAtOnceNeverTearTheFile) {
    test::TempHome home;
    const QString file = home.path() + "/catalog.json";
    auto first = startWriter({"cache", file});
    auto second = startWriter({"cache", file});
    for (int i = 0; i < 300; ++i) {
        const QString found = bytesOf(file, "{\"catalog\":\"a", "{\"catalog\":\"b");
        ASSERT_TRUE(found == "a" || found == "b") << "read " << i << ": " << found.toStdString();
        QTest::qSleep(2);
    }
    // Neither writer failed on the other's temporary file.
    EXPECT_EQ(first->state(), QProcess::Running) << first->readAllStandardError().toStdString();
    EXPECT_EQ(second->state(), QProcess::Running) << second->readAllStandardError().toStdString();
    first->kill();
    second->kill();
    first->waitForFinished();
    second->waitForFinished();
}

// Another program replaces session.json a thousand times while the hub
// watches: every value heard is a whole session, none is heard out of order,
// and the last one written is the last one heard.
TEST(SessionWatch, AThousandReplacementsBySiblingAreHeardWholeAndInOrder) {
    test::TempHome home;
    auto store = std::make_shared<SessionStore>(test::await(SharedStore::open()));
    QList<std::optional<UserSession>> heard;
    auto watch = store->watch().listen(StreamObserver<std::optional<UserSession>>{
        [&](const std::optional<UserSession>& s) { heard.append(s); }, {}, {}});
    ASSERT_TRUE(test::runUntil([&] { return !heard.isEmpty(); }));

    auto writer = startWriter({"replace", "1000"});
    ASSERT_TRUE(test::runUntil([&] { return writer->state() == QProcess::NotRunning; }, std::chrono::seconds(60)));
    EXPECT_EQ(writer->exitCode(), 0);
    ASSERT_TRUE(test::runUntil([&] { return heard.last() && heard.last()->accessToken == "t1000"; })) << heard.size();

    int previous = 0;
    for (qsizetype i = 1; i < heard.size(); ++i) {
        ASSERT_TRUE(heard[i].has_value()) << "value " << i << " read as signed out";
        const int n = heard[i]->accessToken.mid(1).toInt();
        EXPECT_GT(n, previous) << "heard out of order at " << i;
        previous = n;
    }
}

}  // namespace
