/*
 * Runs DownloadManager against a local HTTP server and checks four outcomes: the path it returns,
 * the error it throws, the progress it reports and the files it leaves behind. The fixture owns
 * one temporary tree holding the candidate folders, one served body with its digest, and the list
 * of progress reports. A typical test adds a handler, builds a manager, and goes through fetch or
 * fetchFails, which block until the task ends. Reports pile up across fetches, so loops that
 * inspect them clear them first. Tests on folder ownership need root and skip themselves without
 * it; the last test drives SpeedMeter alone, with made-up times.
 */
#include <gtest/gtest.h>

#include <httplib.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "core/common/files.h"
#include "core/common/log.h"
#include "core/download/download_manager.h"
#include "support/http_server.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// The pattern repeats only after 251 bytes, a prime, so blocks of 64 KiB start at different points
// in it and a lost, doubled or swapped block changes the digest. With seed 'a' (97), index 1 gives
// 97 + 138 = 235 and index 2 gives 97 + 25 = 122.
std::string bytesOf(size_t size, char seed = 'a') {
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>(seed + (i * 7919 % 251));
    return body;
}

// Gives a test its own temporary tree and server, so nothing carries over from one test to the
// next. Member order matters: userDownloads is initialised from tmp, and the server's handlers
// read body.
class DownloadManagerTest : public ::testing::Test {
protected:
    // The body is 3145745 bytes, which is 48 blocks of 64 KiB and 17 bytes more, so a transfer in
    // such blocks ends on a short one. The handler reads body through this at request time.
    DownloadManagerTest() {
        body = bytesOf(3 * 1024 * 1024 + 17);
        digest = test::sha256Hex(body);
        server.get("/files/Tamrin-1.4.0.AppImage", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/octet-stream");
        });
    }

    // The getters read the fixture when they are called, not when the manager is built. A test can
    // therefore change or reset userDownloads afterwards and ask the same manager again. An empty
    // optional means there is no such candidate.
    DownloadFolders folders() {
        return {[this]() -> std::optional<QString> { return userDownloads; },
                [this] { return tmp.filePath("support"); }, [this] { return tmp.filePath("temp"); }};
    }
    // The default of 60 s is longer than the 20 s that fetch waits, so a test that expects a
    // timeout has to pass a shorter one.
    DownloadManager manager(std::chrono::milliseconds timeout = 60s) { return DownloadManager(folders(), timeout); }
    QString downloadsFolder() const { return tmp.filePath("downloads/OstrelCentre/downloads"); }
    // Starts the server on first use, since its port is part of the address. Tests may still add
    // handlers after that, as the one replacing a file does.
    QString url(const QString& path = "/files/Tamrin-1.4.0.AppImage") {
        if (!server.port()) server.start();
        return server.url(path);
    }
    // Renames a script of someone else's over path, as whoever could write the folder might.
    bool plantOver(const QString& path) {
        // The rename uses up the planted file, so it is written afresh on each call. Both paths
        // lie under tmp, because rename cannot cross file systems; it replaces an existing target
        // in one step.
        test::writeFile(tmp.filePath("planted"), "#!/bin/sh\necho planted\n");
        const QByteArray planted = QFile::encodeName(tmp.filePath("planted"));
        return std::rename(planted.constData(), QFile::encodeName(path).constData()) == 0;
    }
    QStringList partialFiles() const {
        // The names begin with a dot, so QDir leaves them out unless Hidden is given.
        return QDir(downloadsFolder()).entryList({".*.part"}, QDir::Files | QDir::Hidden);
    }
    // The names in a folder, hidden ones included (a left-over partial file shows up here).
    static QStringList entries(const QString& folder) {
        // A folder that does not exist gives an empty list too, so isEmpty also holds where
        // nothing was ever created. QDir sorts by name by default, which lets tests compare
        // against a fixed order.
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // Waits up to 20 s and returns the final path; an error of the download comes out as an
    // exception. Reports are appended, never cleared here. The default token is made anew for each
    // call, so a cancelled one cannot leak into the next.
    QString fetch(DownloadManager& m, const QString& u, const QString& expected,
                  std::shared_ptr<CancelToken> token = std::make_shared<CancelToken>()) {
        return test::await(m.download({u, "Tamrin-1.4.0.AppImage", expected}, std::move(token),
                                      [this](const DownloadProgress& p) { reports.push_back(p); }),
                           20s);
    }
    // Returns a copy of the expected error so that the caller can look into it after the catch.
    // Another exception is recorded as a failure and passed on. A download that succeeds leaves no
    // E to return, so it is recorded and ends the test with a throw.
    template <class E>
    E fetchFails(DownloadManager& m, const QString& u, const QString& expected,
                 std::shared_ptr<CancelToken> token = std::make_shared<CancelToken>()) {
        try {
            fetch(m, u, expected, std::move(token));
        } catch (const E& e) {
            return e;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "another error: " << e.what();
            throw;
        }
        ADD_FAILURE() << "the download succeeded";
        throw std::runtime_error("no error");
    }

    QTemporaryDir tmp;
    std::optional<QString> userDownloads = tmp.filePath("downloads");
    std::string body;
    QString digest;
    std::vector<DownloadProgress> reports;
    // Last: its handlers use the members above until it has stopped.
    test::HttpServer server;
};

TEST_F(DownloadManagerTest, ADigestMatchesWhateverItsCaseAndPadding) {
    // The three forms name the same digest, so each round must succeed. The later rounds also
    // download onto an existing file, and the folder must still hold that one name and no partial
    // file.
    for (const QString& expected : {digest, digest.toUpper(), "  " + digest + "\n"}) {
        auto m = manager();
        reports.clear();
        const QString path = fetch(m, url(), expected);
        EXPECT_EQ(path, downloadsFolder() + "/Tamrin-1.4.0.AppImage");
        EXPECT_EQ(test::readFile(path).toStdString(), body);
        EXPECT_EQ(entries(downloadsFolder()), QStringList{"Tamrin-1.4.0.AppImage"});
    }
}

// A verified download's private name goes with its installation; one left by
// a hub stopped mid-installation, or a partial file of a killed download, goes
// at a later download, once a day old.
TEST_F(DownloadManagerTest, APrivateNameGoesWithItsHolderOrOnceADayOld) {
    auto m = manager();
    {
        // The inner block sets how long verified lives: while it is held, the folder has the
        // public and the private name, hence two entries. Leaving the block releases it, and only
        // the public name may remain.
        const auto verified = test::await(m.downloadVerified({url(), "Tamrin-1.4.0.AppImage", digest},
                                                             std::make_shared<CancelToken>(), [](const DownloadProgress&) {}),
                                          20s);
        EXPECT_NE(verified->stablePath(), verified->path());
        EXPECT_EQ(test::readFile(verified->stablePath()).toStdString(), body);
        EXPECT_EQ(entries(downloadsFolder()).size(), 2);
    }
    EXPECT_EQ(entries(downloadsFolder()), QStringList{"Tamrin-1.4.0.AppImage"});

    // One old and one fresh file of each kind, so that both the suffix and the age are put to the
    // test. Only the two fresh ones may outlast the next download.
    for (const auto& [name, age] : {std::pair{".old.bin.x1.verified", 2}, std::pair{".new.bin.x2.verified", 0},
                                    std::pair{".old.bin.x3.part", 2}, std::pair{".new.bin.x4.part", 0}}) {
        test::writeFile(downloadsFolder() + "/" + name, "left");
        QFile file(downloadsFolder() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Set after the content, because writing would renew the modification time. The extra
        // minute keeps the ages clear of the boundary: 2 gives two days and a minute, well past a
        // day, and 0 gives one minute.
        file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-age).addSecs(-60), QFileDevice::FileModificationTime);
    }
    // The clearing is part of a download, so an ordinary fetch is what sets it off.
    fetch(m, url(), digest);
    EXPECT_EQ(entries(downloadsFolder()),
              (QStringList{".new.bin.x2.verified", ".new.bin.x4.part", "Tamrin-1.4.0.AppImage"}));
}

// Only the web's own schemes: a catalog cannot make the hub read a local file
// or an embedded resource and install it as the app.
TEST_F(DownloadManagerTest, OnlyHttpAndHttpsAreFetched) {
    // This file has the very bytes the digest stands for. Were its address accepted, the checksum
    // would match and the download would succeed, so only the check of the scheme can make it
    // fail.
    test::writeFile(tmp.filePath("local.bin"), QByteArray::fromStdString(body));
    auto m = manager();
    for (const QString& u : {"file://" + tmp.filePath("local.bin"), QString("data:application/octet-stream,abc"),
                             QString("qrc:/test/catalog.json"), QString("ftp://127.0.0.1/x")}) {
        SCOPED_TRACE(u.toStdString());
        const auto error = fetchFails<DownloadError>(m, u, digest);
        EXPECT_EQ(error.description(), "адреса завантаження має починатися з http:// або https://");
    }
    EXPECT_TRUE(entries(downloadsFolder()).isEmpty());
}

// A server sending more than the catalog announced is stopped at the announced
// size, and nothing of it stays on disk, whether it said so up front or not.
TEST_F(DownloadManagerTest, NeverMoreBytesThanTheReleaseAnnounced) {
    // Sends the body without a Content-Length, so the excess shows only as bytes arrive. The
    // fixture's own handler covers the other case, where the header already gives 3145745 against
    // the announced 59.
    server.get("/chunked/Tamrin-1.4.0.AppImage", [this](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) {
                sink.done();
                return true;
            }
            const size_t n = std::min<size_t>(64 * 1024, body.size() - offset);
            return sink.write(body.data() + offset, n);
        });
    });
    for (const QString& path : {QString("/files/Tamrin-1.4.0.AppImage"), QString("/chunked/Tamrin-1.4.0.AppImage")}) {
        SCOPED_TRACE(path.toStdString());
        auto m = manager();
        reports.clear();
        try {
            // Calls download directly because fetch has no parameter for the announced size, the
            // fourth value here.
            test::await(m.download({url(path), "Tamrin-1.4.0.AppImage", digest, 59}, std::make_shared<CancelToken>(),
                                   [this](const DownloadProgress& p) { reports.push_back(p); }),
                        20s);
            ADD_FAILURE() << "the download succeeded";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.description(), "сервер надсилає більше, ніж 59 Б, указаних у каталозі");
        }
        // The limit holds for progress too: bytes beyond the announced size must not be reported
        // before the error comes.
        for (const DownloadProgress& p : reports) EXPECT_LE(p.received, 59);
        EXPECT_TRUE(entries(downloadsFolder()).isEmpty());
    }
    // The announced size itself is fine.
    auto m = manager();
    // The limit is inclusive: a body of exactly the announced 3145745 bytes goes through.
    EXPECT_NO_THROW(test::await(m.download({url(), "Tamrin-1.4.0.AppImage", digest, static_cast<int64_t>(body.size())},
                                           std::make_shared<CancelToken>(), [](const DownloadProgress&) {}),
                                20s));
}

TEST_F(DownloadManagerTest, ProgressIsReportedFromTheFirstChunkToTheLastWithTheAnnouncedTotal) {
    auto m = manager();
    fetch(m, url(), digest);
    ASSERT_GE(reports.size(), 2u);
    // Starting from zero makes the first report carry at least one byte, and the strict comparison
    // rules out two reports with the same count.
    int64_t previous = 0;
    for (const DownloadProgress& p : reports) {
        EXPECT_GT(p.received, previous);
        EXPECT_EQ(p.total, static_cast<int64_t>(body.size()));
        EXPECT_GE(p.bytesPerSecond, 0);
        previous = p.received;
    }
    EXPECT_EQ(reports.back().received, static_cast<int64_t>(body.size()));
}

// In both cases no usable total exists. A chunked answer has no length, and the length of a gzip
// answer counts compressed bytes while the reports count decoded ones. The total is then -1, yet
// received still ends at the full 3145745, and the digest is that of the decoded body.
TEST_F(DownloadManagerTest, WithoutALengthOrWithAnEncodedBodyTheTotalIsUnknown) {
    server.get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
            const size_t n = std::min<size_t>(64 * 1024, body.size() - offset);
            sink.write(body.data() + offset, n);
            // Ends the answer in the same call as the last block: at offset 3145728 n is 17, and
            // the sum equals the size.
            if (offset + n == body.size()) sink.done();
            return true;
        });
    });
    QProcess gzip;
    gzip.start("gzip", {"-c"});
    gzip.write(body.data(), static_cast<qint64>(body.size()));
    // gzip reads its input until the end, so without closing the channel it would not finish and
    // the wait below would run out.
    gzip.closeWriteChannel();
    ASSERT_TRUE(gzip.waitForFinished());
    const std::string compressed = gzip.readAllStandardOutput().toStdString();
    // Captured by value: the handler lives in the fixture's server, which outlasts this local
    // string.
    server.get("/gzip", [compressed](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(compressed, "application/octet-stream");
    });

    for (const char* path : {"/chunked", "/gzip"}) {
        SCOPED_TRACE(path);
        auto m = manager();
        reports.clear();
        const QString file = fetch(m, url(path), digest);
        EXPECT_EQ(test::readFile(file).toStdString(), body);
        ASSERT_FALSE(reports.empty());
        for (const DownloadProgress& p : reports) EXPECT_EQ(p.total, -1);
        EXPECT_EQ(reports.back().received, static_cast<int64_t>(body.size()));
    }
}

// The check for a digest comes after the transfer, not before it: the last report already has the
// full size when ChecksumMissing is thrown. The file is then dropped although its bytes arrived
// whole.
TEST_F(DownloadManagerTest, AMissingDigestIsNoticedAfterTheWholeDownloadAndLeavesNoFile) {
    for (const QString& expected : {QString(), QString("   "), QString(64, '0')}) {
        auto m = manager();
        reports.clear();
        fetchFails<ChecksumMissing>(m, url(), expected);
        EXPECT_EQ(reports.back().received, static_cast<int64_t>(body.size()));
        EXPECT_TRUE(entries(downloadsFolder()).isEmpty());
    }
    EXPECT_EQ(ChecksumMissing::message(),
              "У каталозі немає контрольної суми для цієї збірки. Це блокує встановлення у релізі.");
}

TEST_F(DownloadManagerTest, AWrongDigestIsRefusedAndAnEarlierVerifiedFileSurvives) {
    auto m = manager();
    const QString first = fetch(m, url(), digest);
    // It has the full 64 hex digits, so it fails by comparison and not as a missing digest. The
    // capital B shows that the error gives the expected digest in lower case.
    const QString wrong = QString(63, 'a') + "B";
    const auto error = fetchFails<ChecksumMismatch>(m, url(), wrong);
    EXPECT_EQ(error.expected(), wrong.toLower());
    EXPECT_EQ(error.actual(), digest);
    EXPECT_EQ(error.message(), "Контрольна сума не збігається. Очікувано: " + wrong.toLower() + ". Отримано: " +
                                   digest + ".");
    // The earlier verified file was never truncated by the failing download.
    EXPECT_EQ(entries(downloadsFolder()), QStringList{"Tamrin-1.4.0.AppImage"});
    // A new download is written under another name and takes the public one only after its digest
    // matches, so a failure leaves the earlier bytes as they were.
    EXPECT_EQ(test::readFile(first).toStdString(), body);
}

TEST_F(DownloadManagerTest, TheSameFileNameTwiceReplacesTheFirstFile) {
    auto m = manager();
    fetch(m, url(), digest);
    // Much shorter than the first body, 1000 bytes against 3145745. Writing over the old file
    // without cutting it would leave a tail and fail the comparison.
    const std::string second = bytesOf(1000, 'q');
    server.get("/second/Tamrin-1.4.0.AppImage", [second](const httplib::Request&, httplib::Response& res) {
        res.set_content(second, "application/octet-stream");
    });
    const QString path = fetch(m, url("/second/Tamrin-1.4.0.AppImage"), test::sha256Hex(second));
    EXPECT_EQ(test::readFile(path).toStdString(), second);
}

TEST_F(DownloadManagerTest, BadStatusesFailWithTheCodeAndLeaveNoFile) {
    server.get("/missing", test::HttpServer::reply(404, "no such file", "text/plain"));
    server.get("/broken", test::HttpServer::reply(500, "oops", "text/plain"));
    // Both pages have a body, which must not end up as a file. The description shown to people
    // names the code but not the server's address.
    for (const auto& [path, code] : {std::pair{"/missing", "404"}, std::pair{"/broken", "500"}}) {
        auto m = manager();
        const auto error = fetchFails<DownloadError>(m, url(path), digest);
        EXPECT_EQ(error.kind(), DownloadError::Kind::badStatus);
        EXPECT_TRUE(error.description().contains(code)) << error.description().toStdString();
        EXPECT_FALSE(error.description().contains("127.0.0.1")) << "no address in what people see";
        EXPECT_TRUE(entries(downloadsFolder()).isEmpty());
    }
}

// Answers without end or that trickle: each ends within its budget (error
// pages 64 KiB, a floor on the rate) with its own sentence, and no file.
TEST_F(DownloadManagerTest, AnAnswerWithoutEndOrThatTricklesEnds) {
    using Server = test::HttpServer;
    // The answers are factories taking the server because the handlers are made by the fixture's
    // own instance, which a static table could not name.
    struct Case {
        const char* path;
        std::function<Server::Handler(Server&)> answer;
        DownloadError::Kind kind;
        const char* description;
    };
    const Case cases[] = {
        {"/endless-error-page", [](Server& s) { return s.endless(500, "text/html"); }, DownloadError::Kind::badStatus,
         "сервер відповів кодом 500"},
        {"/trickling-error-page", [](Server& s) { return s.trickle(503, "text/html"); }, DownloadError::Kind::badStatus,
         "сервер відповів кодом 503"},
        {"/trickling-file", [](Server& s) { return s.trickle(200, "application/octet-stream"); },
         DownloadError::Kind::timeout, "сервер надсилає дані надто повільно"},
    };
    for (const Case& c : cases) server.get(c.path, c.answer(server));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The 60 s timeout outlasts the 20 s wait in fetch, so a trickling answer has to be ended
        // by the minimum rate. For an error page the status still decides the kind: a slow 503 is
        // badStatus, not timeout.
        DownloadManager m(folders(), 60s, RetryPolicy{1, 10ms}, {}, MinimumRate{1024, 2s});
        // The counter runs on over all cases, so only the difference belongs to this one.
        const uint64_t before = server.bytesSent();
        const auto error = fetchFails<DownloadError>(m, url(c.path), digest);
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_TRUE(error.description().startsWith(c.description)) << error.description().toStdString();
        // What the hub took, with room for what the sockets hold: far below
        // the 8 GiB of the endless page.
        EXPECT_LT(server.bytesSent() - before, 16u << 20) << server.bytesSent() - before;
        EXPECT_TRUE(entries(downloadsFolder()).isEmpty());
    }
}

TEST_F(DownloadManagerTest, AStallPastTheReceiveTimeoutFails) {
    server.get("/stall", server.stall(3000));
    // With the default timeout the wait in fetch would run out first, and the error would not be
    // the manager's own.
    auto m = manager(300ms);
    const auto error = fetchFails<DownloadError>(m, url("/stall"), digest);
    EXPECT_EQ(error.kind(), DownloadError::Kind::timeout);
    EXPECT_TRUE(entries(downloadsFolder()).isEmpty());
}

TEST_F(DownloadManagerTest, AConnectionDroppedMidBodyFailsAndLeavesNoFile) {
    server.get("/drop", [this](const httplib::Request&, httplib::Response& res) {
        const size_t half = body.size() / 2;
        // Announces the full length but stops at byte 1572872, so the client can tell that the
        // body is cut short.
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [this, half](size_t offset, size_t length, httplib::DataSink& sink) {
                                     if (offset >= half) return false;  // closes the connection
                                     // Capped so that the first part ends exactly at half, and the
                                     // next call, with offset equal to half, closes the
                                     // connection.
                                     sink.write(body.data() + offset, std::min(length, half - offset));
                                     return true;
                                 });
    });
    auto m = manager();
    const auto error = fetchFails<DownloadError>(m, url("/drop"), digest);
    // A drop must not pass for the user's own cancelling; which other kind it is stays open. The
    // reports show that bytes had arrived before it.
    EXPECT_NE(error.kind(), DownloadError::Kind::cancelled);
    EXPECT_FALSE(reports.empty());
    EXPECT_TRUE(entries(downloadsFolder()).isEmpty());
}

TEST_F(DownloadManagerTest, CancellingMidTransferEndsWithTheCancelKindAndNoFile) {
    server.get("/slow", [this](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
            std::this_thread::sleep_for(20ms);
            // Never calls done, so the body has no end and only cancelling can finish the
            // download. The remainder keeps the block inside body: the start is at most 3080208,
            // and 65536 bytes on is 3145744, still below 3145745. Once the client has gone, the
            // failed write ends the handler.
            return sink.write(body.data() + (offset % (body.size() - 65536)), 65536);
        });
    });
    auto m = manager();
    auto token = std::make_shared<CancelToken>();
    bool cancelled = false;
    // Cancels from inside the progress callback, at the first report, so the transfer is surely
    // under way. The callback holds references to locals, so the task has to be awaited before
    // they go out of scope.
    auto task = m.download({url("/slow"), "slow.bin", digest}, token, [&](const DownloadProgress&) {
        if (!cancelled) {
            cancelled = true;
            token->cancel();
        }
    });
    try {
        test::await(std::move(task));
        ADD_FAILURE() << "finished";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::cancelled);
    }
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(entries(downloadsFolder()).isEmpty());
}

TEST_F(DownloadManagerTest, AFullDiskFailsClearlyAndLeavesNothing) {
    // The file-size limit stands in for a full disk: writes past it fail with EFBIG.
    struct Limit {
        // Sets the limit for the whole process while it lives and puts the old values back on
        // leaving, even when an exception passes through.
        rlimit old{};
        sighandler_t oldHandler;
        Limit() {
            getrlimit(RLIMIT_FSIZE, &old);
            // By default SIGXFSZ kills the process. It is ignored before the limit is lowered and
            // restored after the limit is raised, so that no write in between can be fatal.
            oldHandler = signal(SIGXFSZ, SIG_IGN);
            // Only the soft limit drops, to 1 MiB, about a third of the body. The hard limit
            // stays, since lowering it could not be undone without privileges.
            rlimit small{1024 * 1024, old.rlim_max};
            setrlimit(RLIMIT_FSIZE, &small);
        }
        ~Limit() {
            setrlimit(RLIMIT_FSIZE, &old);
            signal(SIGXFSZ, oldHandler);
        }
    };
    auto m = manager();
    test::await(m.downloadDirectory());
    std::string message;
    {
        // The block keeps the limit to the download alone; the checks run once it is lifted.
        // message copies the text before the temporary error is gone.
        Limit limit;
        message = fetchFails<FileSystemError>(m, url(), digest).what();
    }
    EXPECT_NE(message.find("Не вдалося записати"), std::string::npos) << message;
    EXPECT_TRUE(entries(downloadsFolder()).isEmpty());
}

// Root ignores permission bits, so an unusable candidate is one whose place holds a file.
TEST_F(DownloadManagerTest, TheFolderIsTheFirstUsableCandidate) {
    // One manager answers three times, which shows that the candidates are looked up afresh on
    // each call and that an earlier choice is not kept.
    auto m = manager();
    EXPECT_EQ(test::await(m.downloadDirectory()), downloadsFolder());
    EXPECT_FALSE(QFile::exists(downloadsFolder() + "/.write-test"));

    userDownloads.reset();
    EXPECT_EQ(test::await(m.downloadDirectory()), tmp.filePath("support/OstrelCentre/downloads"));

    userDownloads = tmp.filePath("blocked");
    // A regular file in the way makes creating the folders below it fail, even for root.
    test::writeFile(tmp.filePath("blocked"), "a file where a folder should be");
    EXPECT_EQ(test::await(m.downloadDirectory()), tmp.filePath("support/OstrelCentre/downloads"));
}

// Whoever can rename entries in a folder can rename a file of theirs over a
// download between its digest and its installation: such a folder is passed
// over like one that cannot be written, and nothing is written into it.
TEST_F(DownloadManagerTest, AFolderSomeoneElseCanChangeIsNeverUsed) {
    if (!test::canActAsAnotherUser()) GTEST_SKIP() << "acting as another user needs root";
    const QString ours = downloadsFolder(), hubs = tmp.filePath("downloads/OstrelCentre");
    const QString support = tmp.filePath("support/OstrelCentre/downloads");
    const QString theirs = tmp.filePath("theirs"), other = QString::number(test::kAnotherUser);
    struct Case {
        const char* name;
        // Run as root, so chown and chgrp can hand parts of the tree to the other user.
        QString script;  // $1: the downloads folder, $2: the hub's folder above it, $3: another folder
        QString used;
    };
    std::vector<Case> cases{
        {"another user's", "mkdir -p \"$1\" && chown " + other + " \"$1\"", support},
        {"ours, open to everyone", "mkdir -p \"$1\" && chmod 0777 \"$1\"", support},
        {"ours, open to another user's group", "mkdir -p \"$1\" && chgrp " + other + " \"$1\" && chmod 0770 \"$1\"",
         support},
        {"ours, in another user's folder", "mkdir -p \"$1\" && chown " + other + " \"$2\"", support},
        {"ours, in a folder everyone can write", "mkdir -p \"$1\" && chmod 0777 \"$2\"", support},
        {"a link to another user's folder",
         "mkdir -p \"$2\" \"$3\" && chown " + other + " \"$3\" && ln -s \"$3\" \"$1\"", support},
    };
    // Where each user has a group of their own, its write bit lets nobody in.
    const group* own = ::getgrgid(::getegid());
    const passwd* me = ::getpwuid(::geteuid());
    // Added only if the group bears the user's name and lists no members. Otherwise others might
    // belong to it, and the folder would rightly be refused.
    if (own && me && QByteArray(own->gr_name) == me->pw_name && !own->gr_mem[0])
        cases.push_back({"ours, open to the user's own group", "mkdir -p \"$1\" && chmod 0770 \"$1\"", ours});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The download of the previous case has filled some of these folders, so the three trees
        // are cleared and only the script decides the layout.
        QDir(tmp.filePath("downloads")).removeRecursively();
        QDir(theirs).removeRecursively();
        QDir(tmp.filePath("support")).removeRecursively();
        ASSERT_EQ(test::sh(c.script, {ours, hubs, theirs}), 0);
        auto m = manager();
        LogCapture log;
        EXPECT_EQ(fetch(m, url(), digest), c.used + "/Tamrin-1.4.0.AppImage");
        // The remaining checks are about a refused folder. Here it was used, so it holds the
        // download and no refusal is logged.
        if (c.used == ours) continue;
        EXPECT_TRUE(entries(ours).isEmpty()) << entries(ours).join(' ').toStdString();
        EXPECT_TRUE(entries(theirs).isEmpty());
        // Exactly one line: passing over a folder is neither silent nor logged twice in one
        // download.
        EXPECT_EQ(log.lines().filter("[Download] not downloading into " + ours + ": ").size(), 1)
            << log.lines().join('\n').toStdString();
    }
}

// The shared temporary folder, where anyone may have made OstrelCentre first:
// only a folder of the user's own that nobody else can even open is used,
// under its usual name when that is free, else under one with the user's id.
TEST_F(DownloadManagerTest, UnderTheSharedTemporaryFolderOnlyAFolderOfTheUsersOwnIsUsed) {
    if (!test::canActAsAnotherUser()) GTEST_SKIP() << "acting as another user needs root";
    userDownloads.reset();
    // With no user folder and a file in place of support, the temporary folder is the only
    // candidate left.
    test::writeFile(tmp.filePath("support"), "no folder here");
    // Like /tmp: everyone writes, nobody renames what is not theirs.
    const QString temp = tmp.filePath("temp");
    ASSERT_TRUE(QDir().mkdir(temp));
    // Set with chmod because the umask would strip bits from a mode given at creation. The sticky
    // bit lets only an entry's owner, the folder's owner or root rename or delete it.
    ASSERT_EQ(::chmod(QFile::encodeName(temp).constData(), 01777), 0);
    // QTemporaryDir makes its folder for the owner alone. The added search bits let the other user
    // reach temp by its path, without listing what lies beside it.
    ASSERT_EQ(::chmod(QFile::encodeName(tmp.path()).constData(), 0711), 0);
    const QString shared = temp + "/OstrelCentre/downloads";
    const QString own = temp + "/OstrelCentre-" + QString::number(::geteuid()) + "/downloads";
    const QString theirs = temp + "/theirs";
    const struct {
        const char* name;
        QString script;  // $1: temp, $2: theirs
        bool byAnotherUser;
        QString expected;
    } cases[] = {
        {"nothing there yet", "true", false, shared},
        {"made first by another user, open to all",
         "mkdir -m 0777 \"$1/OstrelCentre\" \"$1/OstrelCentre/downloads\"", true, own},
        {"made first by another user, closed to others",
         "mkdir -m 0755 \"$1/OstrelCentre\" && mkdir -m 0700 \"$1/OstrelCentre/downloads\"", true, own},
        {"another user's link to a folder of theirs",
         "mkdir -m 0777 \"$1/OstrelCentre\" \"$2\" && ln -s \"$2\" \"$1/OstrelCentre/downloads\"", true, own},
        {"ours, but others may look inside", "mkdir -p -m 0755 \"$1/OstrelCentre/downloads\"", false, own},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties temp but keeps it, with its mode. The first pattern skips hidden names; the
        // second takes them but not "." or "..". A pattern without a match stays as text, which -f
        // ignores.
        ASSERT_EQ(test::sh("rm -rf \"$1\"/* \"$1\"/.[!.]*", {temp}), 0);
        const QStringList args{temp, theirs};
        ASSERT_EQ(c.byAnotherUser ? test::shAsAnotherUser(c.script, args) : test::sh(c.script, args), 0);
        auto m = manager();
        const QString path = fetch(m, url(), digest);
        EXPECT_EQ(path, c.expected + "/Tamrin-1.4.0.AppImage");
        EXPECT_EQ(test::readFile(path).toStdString(), body);
        struct stat folder {};
        // lstat does not follow links, so a link in this place would show its own owner and mode.
        // The mask drops the file type and keeps the permission, sticky and set-id bits, which
        // must be exactly 0700.
        ASSERT_EQ(::lstat(QFile::encodeName(c.expected).constData(), &folder), 0);
        EXPECT_EQ(folder.st_uid, ::geteuid());
        EXPECT_EQ(folder.st_mode & 07777, 0700u);
        if (c.expected != shared) EXPECT_TRUE(entries(shared).isEmpty()) << entries(shared).join(' ').toStdString();
        EXPECT_TRUE(entries(theirs).isEmpty());
    }

    // Both names taken by someone else: a plain failure, nothing written anywhere.
    ASSERT_EQ(test::sh("rm -rf \"$1\"/*", {temp}), 0);
    // Takes the usual name and the one with the user's id, each with a downloads folder inside, so
    // neither fallback is left.
    ASSERT_EQ(test::shAsAnotherUser("mkdir -m 0777 \"$1/OstrelCentre\" \"$1/OstrelCentre/downloads\" \"$2\" "
                                    "\"$2/downloads\"",
                                    {temp, QFileInfo(own).path()}),
              0);
    auto m = manager();
    const auto error = fetchFails<FileSystemError>(m, url(), digest);
    const QString message = QString::fromUtf8(error.what());
    EXPECT_TRUE(message.startsWith("Не вдалося знайти жодну папку для завантажень. Остання помилка: "));
    // The error is about the name with the id, the last one tried, and says who owns it.
    EXPECT_TRUE(message.contains(QFileInfo(own).path() + " belongs to user " + QString::number(test::kAnotherUser)))
        << message.toStdString();
    EXPECT_TRUE(entries(shared).isEmpty());
    EXPECT_TRUE(entries(own).isEmpty());
}

// A file renamed over the partial download once its bytes were hashed is
// never taken for it: the names are made from the descriptor the bytes were
// written through, and that file has no name left to be found by.
TEST_F(DownloadManagerTest, AFileRenamedOverThePartialDownloadIsNeverTakenForIt) {
    auto m = manager();
    bool swapped = false;
    try {
        test::await(m.downloadVerified({url(), "Tamrin-1.4.0.AppImage", digest}, std::make_shared<CancelToken>(),
                                       [&](const DownloadProgress& p) {
                                           // Every byte written and hashed; the digest is yet to be compared.
                                           if (swapped || p.received != static_cast<int64_t>(body.size())) return;
                                           // The count reaches the full size while the file still
                                           // has its partial name. Renaming over it takes that
                                           // name away, so the hashed bytes are reachable only
                                           // through the open descriptor. The digest itself is
                                           // right, so the error must come from noticing the
                                           // replacement, and the planted file must go as well.
                                           const QStringList parts = partialFiles();
                                           swapped = parts.size() == 1 && plantOver(downloadsFolder() + "/" + parts[0]);
                                       }),
                    20s);
        ADD_FAILURE() << "the download succeeded";
    } catch (const FileSystemError& e) {
        EXPECT_NE(std::string(e.what()).find("the download was replaced"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(entries(downloadsFolder()).isEmpty()) << entries(downloadsFolder()).join(' ').toStdString();
}

// Once verified, the result holds the verified bytes whatever is renamed over
// its public and its private name.
TEST_F(DownloadManagerTest, AVerifiedDownloadHoldsItsBytesWhateverIsRenamedOverItsNames) {
    auto m = manager();
    const auto verified = test::await(m.downloadVerified({url(), "Tamrin-1.4.0.AppImage", digest},
                                                         std::make_shared<CancelToken>(), [](const DownloadProgress&) {}),
                                      20s);
    ASSERT_TRUE(plantOver(verified->path()));
    ASSERT_TRUE(plantOver(verified->stablePath()));
    ASSERT_TRUE(verified->file());
    // One byte more than the body, so that a longer file would show: pread would return 3145746
    // instead of 3145745. It reads through the held descriptor, which the renames do not affect,
    // and the spare byte is cut off before comparing.
    std::string held(body.size() + 1, '\0');
    EXPECT_EQ(::pread(verified->file()->descriptor(), held.data(), held.size(), 0), static_cast<ssize_t>(body.size()));
    held.resize(body.size());
    EXPECT_EQ(held, body);
}

TEST_F(DownloadManagerTest, WhenNoCandidateIsUsableTheLastErrorIsNamed) {
    // The three candidates are blocked by files, so the search runs to its end; the message must
    // name temp, the last one tried.
    for (const char* name : {"blocked", "support", "temp"}) test::writeFile(tmp.filePath(name), "x");
    userDownloads = tmp.filePath("blocked");
    auto m = manager();
    try {
        test::await(m.downloadDirectory());
        FAIL() << "a folder was found";
    } catch (const FileSystemError& e) {
        const QString message = QString::fromUtf8(e.what());
        EXPECT_TRUE(message.startsWith("Не вдалося знайти жодну папку для завантажень. Остання помилка: "));
        EXPECT_TRUE(message.contains(tmp.filePath("temp"))) << message.toStdString();
    }
}

TEST(SpeedMeter, MeasuresOverAReferencePointThatMovesAfter250Ms) {
    SpeedMeter meter(1'000'000);
    // Half a millisecond is too short to measure: 4096 bytes in 500 µs would read as about 8.2
    // MB/s. The sample gives zero and leaves the reference where it was, as the next line shows.
    EXPECT_EQ(meter.sample(4096, 1'000'500), 0.0);  // within the first millisecond
    // Steady 1 MB/s, a report every 100 ms: the reference moves at 300 ms.
    EXPECT_DOUBLE_EQ(meter.sample(100'000, 1'100'000), 1'000'000.0);
    EXPECT_DOUBLE_EQ(meter.sample(200'000, 1'200'000), 1'000'000.0);
    EXPECT_DOUBLE_EQ(meter.sample(300'000, 1'300'000), 1'000'000.0);
    // Measured from 300 ms now: a burst after it shows at once.
    EXPECT_DOUBLE_EQ(meter.sample(500'000, 1'400'000), 2'000'000.0);
}

}  // namespace
