/*
 * Runs readBounded over replies from a local HTTP server and checks how each body ends: whole,
 * over its byte cap, or too slow. One parameterized test takes its rows from the table at the end,
 * and a row supplies the answer, the budget and the expected result. On a breach the body must
 * come back empty, and the server's count of bytes sent shows that reading stopped.
 */
#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "core/common/reply_budget.h"
#include "support/http_server.h"
#include "support/test_support.h"

using namespace ostrel;
using Breach = ReplyGuard::Breach;
// Test-only: any breach will do.
constexpr auto kAnyBreach = static_cast<Breach>(99);
using Server = test::HttpServer;

namespace {

// The handler is made by a function of the server, since the endless and trickling answers come
// from the server object, which exists only once the test body runs.
struct BudgetCase {
    const char* name;
    std::function<Server::Handler(Server&)> answer;
    ReplyBudget budget;
    Breach breach;
    qint64 bodySize;
    const char* encoding = "identity";
};

// GoogleTest finds this by argument lookup and prints the row's name in messages instead of the
// raw bytes of the struct.
void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

class ReplyBudgetTest : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(ReplyBudgetTest, AnAnswerEndsWithinItsBudget) {
    const BudgetCase& c = GetParam();
    Server server;
    server.get("/x", c.answer(server));
    server.start();
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(server.url("/x")));
    // Declared after the manager, so the reply is destroyed first; the manager is its parent and
    // would otherwise delete it too.
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    const BoundedBody body = test::await(readBounded(reply.get(), c.budget), std::chrono::seconds(30));
    // kAnyBreach is no real outcome, so it can't be compared for equality; such a row only demands
    // that some bound ended the body.
    if (c.breach == kAnyBreach) EXPECT_NE(body.breach, Breach::none);
    else EXPECT_EQ(body.breach, c.breach);
    EXPECT_EQ(body.bytes.size(), c.bodySize);
    if (c.breach != Breach::none) {
        // What the client took before it stopped, with room for what was in
        // flight in the socket buffers: far below the endless stream's 8 GiB.
        EXPECT_LT(server.bytesSent(), 64u << 20) << server.bytesSent();
    }
}

// The cap equals the length of kKiB: a body of exactly 1024 bytes passes and one of 1025 is a
// breach.
const ReplyBudget kSmall{.maxBytes = 1024};
const std::string kKiB(1024, 'k');

INSTANTIATE_TEST_SUITE_P(
    Answers, ReplyBudgetTest,
    ::testing::Values(
        BudgetCase{"WholeWithinTheCap", [](Server&) { return Server::reply(200, kKiB, "text/plain"); }, kSmall,
                   Breach::none, 1024},
        BudgetCase{"ChunkedWithinTheCap", [](Server& s) { return s.endless(200, "application/json", "{", 3 << 20); },
                   ReplyBudget{.maxBytes = 4 << 20}, Breach::none, (3 << 20) + 1},
        BudgetCase{"OneByteOverTheCap", [](Server&) { return Server::reply(200, kKiB + "!", "text/plain"); }, kSmall,
                   Breach::tooLarge, 0},
        BudgetCase{"AnErrorPageCountsToo", [](Server&) { return Server::reply(500, std::string(5000, 'e'), "text/html"); },
                   kSmall, Breach::tooLarge, 0},
        // Qt may hold an endless body back once its read buffer is full, so
        // either bound may end it; neither lets it hold more than the cap.
        BudgetCase{"EndlessEndsWithinItsBounds", [](Server& s) { return s.endless(200, "application/json", "{"); },
                   ReplyBudget{.maxBytes = 4 << 20, .deadline = std::chrono::milliseconds(1500)}, kAnyBreach, 0},
        BudgetCase{"EndlessCompressedEndsWithinItsBounds",
                   [](Server& s) { return s.endless(200, "application/json", "{"); },
                   ReplyBudget{.maxBytes = 4 << 20, .deadline = std::chrono::milliseconds(1500)}, kAnyBreach, 0,
                   "gzip"},
        BudgetCase{"ATrickleMissesTheDeadline", [](Server& s) { return s.trickle(200, "text/plain", "", 50); },
                   ReplyBudget{.maxBytes = 1 << 20, .deadline = std::chrono::milliseconds(400)}, Breach::tooSlow, 0},
        BudgetCase{"ATrickleFallsBelowTheRate", [](Server& s) { return s.trickle(200, "text/plain", "", 50); },
                   ReplyBudget{.minBytesPerWindow = 1000, .rateWindow = std::chrono::milliseconds(300)},
                   Breach::tooSlow, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
