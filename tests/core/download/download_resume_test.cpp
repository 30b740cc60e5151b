#include <gtest/gtest.h>

#include <algorithm>

#include <httplib.h>

#include <atomic>
#include <mutex>

#include <QDir>
#include <QTemporaryDir>

#include "core/common/files.h"
#include "core/download/download_manager.h"
#include "support/http_server.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

constexpr size_t npos = std::string::npos;

// A server of one file that honours Range (and If-Range against its ETag) and
// closes the connection after a planned number of body bytes: `fromStart` for a
// request from the first byte, `continuing` for one with a Range. Planned by
// kind, not by count: the network layer sends a request again by itself when a
// connection closes before it has read the answer's first line, so on a busy
// machine the server may see one request twice.
class ResumeTest : public ::testing::Test {
protected:
    ResumeTest() {
        for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i * 31 % 26);
        server.get("/file.bin", [this](const httplib::Request& req, httplib::Response& res) {
            size_t dropAfter = npos;
            std::string content;
            {
                std::lock_guard lock(mutex);
                ranges.push_back(req.get_header_value("Range"));
                ifRanges.push_back(req.get_header_value("If-Range"));
                dropAfter = req.has_header("Range") ? continuing : fromStart;
                content = current;
            }
            const bool ranged = req.has_header("Range");
            const bool sameFile = !req.has_header("If-Range") || req.get_header_value("If-Range") == etag;
            res.set_header("ETag", etag);
            auto sent = std::make_shared<size_t>(0);
            auto shared = std::make_shared<std::string>(content);
            if (resumeAnswer && ranged) {
                resumeAnswer(req, res);
                return;
            }
            if (wrongRange && ranged) {
                res.status = 206;
                res.set_header("Content-Range", "bytes 1-" + std::to_string(shared->size() - 1) + "/" +
                                                    std::to_string(shared->size()));
                res.set_content(shared->substr(1), "application/octet-stream");
                return;
            }
            if (ranged && (ignoreRange || !sameFile)) {
                // A whole new answer: no length, so the server's own range handling stays out.
                res.status = 200;
                res.set_chunked_content_provider("application/octet-stream",
                                                 [shared, sent](size_t offset, httplib::DataSink& sink) {
                                                     const size_t n = std::min<size_t>(65536, shared->size() - offset);
                                                     sink.write(shared->data() + offset, n);
                                                     if (offset + n == shared->size()) sink.done();
                                                     return true;
                                                 });
                return;
            }
            res.set_content_provider(shared->size(), "application/octet-stream",
                                     [shared, sent, dropAfter](size_t offset, size_t length, httplib::DataSink& sink) {
                                         if (*sent >= dropAfter) return false;  // the connection drops here
                                         const size_t n = std::min({length, size_t{65536}, dropAfter - *sent});
                                         sink.write(shared->data() + offset, n);
                                         *sent += n;
                                         return true;
                                     });
        });
        server.start();
        current = body;
    }

    DownloadManager manager(int retries = 3, std::chrono::milliseconds pause = 10ms,
                            DownloadManager::FreeSpaceFn freeSpace = {}, MinimumRate rate = {}) {
        const QString base = tmp.path();
        return DownloadManager({[base]() -> std::optional<QString> { return base; }, [base] { return base; },
                                [base] { return base; }},
                               5s, RetryPolicy{retries, pause}, std::move(freeSpace), rate);
    }
    QString fetch(DownloadManager& m, const std::string& expected,
                  std::shared_ptr<CancelToken> token = std::make_shared<CancelToken>()) {
        return test::await(m.download({server.url("/file.bin"), "file.bin", test::sha256Hex(expected)}, std::move(token),
                                      [this](const DownloadProgress& p) { reports.push_back(p); }),
                           20s);
    }
    QStringList files() const {
        return QDir(tmp.filePath("OstrelCentre/downloads")).entryList(QDir::Files | QDir::Hidden);
    }

    std::string body = std::string(1 << 20, '\0');
    std::string current;
    std::string etag = "\"v1\"";
    bool ignoreRange = false;
    bool wrongRange = false;
    // How a request for the rest is answered, when set.
    test::HttpServer::Handler resumeAnswer;
    std::mutex mutex;
    size_t fromStart = npos;
    size_t continuing = npos;
    std::vector<std::string> ranges, ifRanges;
    std::vector<DownloadProgress> reports;
    QTemporaryDir tmp;
    test::HttpServer server;
};

TEST_F(ResumeTest, ADroppedConnectionResumesWhereItStopped) {
    for (const size_t dropAt : {size_t{1}, body.size() / 2, body.size() - 1}) {
        SCOPED_TRACE(dropAt);
        fromStart = dropAt;
        ranges.clear();
        ifRanges.clear();
        reports.clear();
        auto m = manager();
        const QString path = fetch(m, body);
        EXPECT_EQ(test::readFile(path).toStdString(), body);
        // One try from the start (which the network layer may have sent twice),
        // then one that continues where it stopped.
        ASSERT_GE(ranges.size(), 2u);
        for (size_t i = 0; i + 1 < ranges.size(); ++i) EXPECT_EQ(ranges[i], "") << i;
        EXPECT_EQ(ranges.back(), "bytes=" + std::to_string(dropAt) + "-");
        EXPECT_EQ(ifRanges.back(), etag);
        // The count never goes back, and one pause was announced.
        int64_t last = 0;
        for (const auto& r : reports) {
            EXPECT_GE(r.received, last);
            last = r.received;
        }
        EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [](auto& r) { return r.retrying; }), 1);
        EXPECT_EQ(files(), QStringList{"file.bin"});
    }
}

TEST_F(ResumeTest, AServerThatIgnoresRangeOrChangedTheFileStartsOver) {
    fromStart = body.size() / 2;
    ignoreRange = true;
    auto m = manager();
    EXPECT_EQ(test::readFile(fetch(m, body)).toStdString(), body);

    // Between the attempts the file changed: If-Range no longer matches.
    ignoreRange = false;
    fromStart = body.size() / 3;
    const std::string changed(body.size() / 2, 'z');
    reports.clear();
    auto task = m.download({server.url("/file.bin"), "file.bin", test::sha256Hex(changed)},
                           std::make_shared<CancelToken>(), [&](const DownloadProgress& p) {
                               reports.push_back(p);
                               if (p.retrying) {
                                   std::lock_guard lock(mutex);
                                   current = changed;
                                   etag = "\"v2\"";
                               }
                           });
    const QString path = test::await(std::move(task), 20s);
    EXPECT_EQ(test::readFile(path).toStdString(), changed) << "restarted from zero with the new file and its digest";
}

TEST_F(ResumeTest, AWrongContentRangeIsRefusedWithTheOriginalFailure) {
    fromStart = body.size() / 2;
    wrongRange = true;
    auto m = manager();
    try {
        fetch(m, body);
        FAIL() << "a misplaced range was accepted";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::connection);
    }
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(ResumeTest, WhenTheRetriesRunOutTheDownloadFailsAndLeavesNothing) {
    // Progress first, then answers that bring nothing: two more tries, then the failure.
    fromStart = 1000;
    continuing = 0;
    auto m = manager(2);
    EXPECT_THROW(fetch(m, body), DownloadError);
    // Counted by the pauses it announced: the server may see one more request
    // per try, which the network layer repeats by itself when a connection
    // closes before the answer's first line.
    const auto pauses = std::count_if(reports.begin(), reports.end(), [](const DownloadProgress& p) { return p.retrying; });
    EXPECT_EQ(pauses, 3);
    // From the start first, then every try continues from where the first stopped.
    const auto continuing = std::find_if(ranges.begin(), ranges.end(), [](const std::string& r) { return !r.empty(); });
    ASSERT_NE(continuing, ranges.begin());
    ASSERT_GE(ranges.end() - continuing, 3);
    for (auto r = continuing; r != ranges.end(); ++r) EXPECT_EQ(*r, "bytes=1000-");
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(ResumeTest, CancellingDuringAPauseStopsAtOnce) {
    fromStart = body.size() / 2;
    auto m = manager(3, 2s);
    auto token = std::make_shared<CancelToken>();
    auto task = m.download({server.url("/file.bin"), "file.bin", test::sha256Hex(body)}, token,
                           [&](const DownloadProgress& p) {
                               if (p.retrying) token->cancel();
                           });
    try {
        test::await(std::move(task), 1s);
        FAIL() << "finished";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::cancelled);
    }
    // No try after the pause: the server never saw a request to continue.
    ASSERT_GE(ranges.size(), 1u);
    for (const std::string& range : ranges) EXPECT_EQ(range, "");
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(ResumeTest, TooLittleRoomIsRefusedBeforeAnythingIsFetched) {
    QString asked;
    auto m = manager(3, 10ms, [&](const QString& folder) -> int64_t {
        asked = folder;
        return 12 * 1024 * 1024;
    });
    try {
        test::await(m.download({server.url("/file.bin"), "file.bin", test::sha256Hex(body), 48'234'567},
                               std::make_shared<CancelToken>(), [](const DownloadProgress&) {}),
                    5s);
        FAIL() << "downloaded without room";
    } catch (const DiskSpaceError& e) {
        EXPECT_EQ(e.message(), "Недостатньо місця на диску: потрібно 46.0 MB, вільно 12.0 MB (" +
                                   tmp.filePath("OstrelCentre/downloads") + ").");
    }
    EXPECT_TRUE(ranges.empty());

    // The install target's own file system counts too.
    auto roomy = manager(3, 10ms, [&](const QString& folder) -> int64_t {
        return folder.startsWith(tmp.path()) ? int64_t{1} << 40 : 1000;
    });
    EXPECT_THROW(test::await(roomy.download({server.url("/file.bin"), "file.bin", test::sha256Hex(body), 5000,
                                             "/opt/elsewhere/Writer.AppImage"},
                                            std::make_shared<CancelToken>(), [](const DownloadProgress&) {}),
                             5s),
                 DiskSpaceError);
}

// A request for the rest answered by a trickle brings too little to count as
// progress: it runs out of retries like one that brings nothing. One refused
// with a body without end is not read on. Neither takes more than a few bytes.
TEST_F(ResumeTest, AHostileAnswerToARequestForTheRestEndsWithinItsBudget) {
    using Server = test::HttpServer;
    struct Case {
        const char* name;
        Server::Handler answer;
        DownloadError::Kind kind;
        const char* description;
        size_t forTheRest;  // requests after the first one
    };
    // "bytes N-" asked for: "bytes N-last/size".
    const auto rest = [&](const httplib::Request& req) {
        return "bytes " + req.get_header_value("Range").substr(6) + std::to_string(body.size() - 1) + "/" +
               std::to_string(body.size());
    };
    const Case cases[] = {
        {"a trickle",
         [&](const httplib::Request& req, httplib::Response& res) {
             server.trickle(206, "application/octet-stream")(req, res);
             res.set_header("Content-Range", rest(req));
         },
         DownloadError::Kind::timeout, "сервер надсилає дані надто повільно", 2},
        // Refused (another range) and so not read: the first failure stands.
        {"a refusal without end",
         [&](const httplib::Request& req, httplib::Response& res) {
             server.endless(206, "application/octet-stream")(req, res);
             res.set_header("Content-Range", "bytes 1-10/" + std::to_string(body.size()));
         },
         DownloadError::Kind::connection, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fromStart = body.size() / 2;
        ranges.clear();
        resumeAnswer = c.answer;
        const uint64_t before = server.bytesSent();
        auto m = manager(1, 10ms, {}, MinimumRate{1024, 2s});
        try {
            fetch(m, body);
            ADD_FAILURE() << "the download succeeded";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_TRUE(e.description().startsWith(c.description)) << e.description().toStdString();
        }
        // By kind: the first request may reach the server twice (see above),
        // and every request after it asks for the rest.
        const auto first =
            std::find_if(ranges.begin(), ranges.end(), [](const auto& r) { return !r.empty(); });
        ASSERT_NE(first, ranges.begin()) << "a request from the first byte";
        const std::vector<std::string> forTheRest(first, ranges.end());
        ASSERT_EQ(forTheRest.size(), c.forTheRest);
        EXPECT_EQ(std::count(forTheRest.begin(), forTheRest.end(), ""), 0)
            << "never from the start again";
        EXPECT_EQ(forTheRest[0], "bytes=" + std::to_string(body.size() / 2) + "-");
        EXPECT_LT(server.bytesSent() - before, 16u << 20) << server.bytesSent() - before;
        EXPECT_TRUE(files().isEmpty());
    }
}

}  // namespace
