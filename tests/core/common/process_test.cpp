#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>

#include <sys/resource.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/common/process.h"
#include "support/test_support.h"

using namespace ostrel;

namespace {

// A copy or a mount the user does not watch runs below the window's priority
// from its first instruction: the niceness the program itself sees.
TEST(RunProcess, BackgroundWorkStartsAtALowerPriority) {
    const int base = getpriority(PRIO_PROCESS, 0);
    const ProcessResult background =
        test::await(runProcess("nice", {}, true, kNoTimeLimit, ProcessPriority::background));
    EXPECT_EQ(background.standardOutput.trimmed().toInt(), std::min(base + 10, 19));
    const ProcessResult normal = test::await(runProcess("nice", {}, true));
    EXPECT_EQ(normal.standardOutput.trimmed().toInt(), base);
}

}  // namespace

namespace {

bool running(pid_t pid) { return ::kill(pid, 0) == 0; }

// A start watched for a long window, whose owner goes before it ends: the
// watch ends there and then (its coroutine finishes, nothing stays suspended
// for the sanitizer to find), and the app itself runs on.
TEST(StartWatched, AnOwnerThatGoesEndsTheWatchAndTheAppRunsOn) {
    QTemporaryDir dir;
    const QString pidFile = dir.filePath("pid");
    const QString app = dir.filePath("app.sh");
    test::writeFile(app, QStringLiteral("#!/bin/sh\necho $$ > '%1'\nexec sleep 30\n").arg(pidFile).toUtf8());
    QFile::setPermissions(app, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    bool ended = false;
    std::optional<EarlyEnd> end = EarlyEnd{};
    auto scope = std::make_unique<TaskScope>();
    scope->start(
        [](QString program, QString log, std::shared_ptr<Cancellation> c, bool& ended, std::optional<EarlyEnd>& end)
            -> QCoro::Task<> {
            end = co_await startWatched(program, {}, {}, log, std::chrono::minutes(5), c);
            ended = true;
        }(app, dir.filePath("app.log"), scope->cancellation(), ended, end),
        "[Test]");
    ASSERT_TRUE(test::runUntil([&] { return QFileInfo(pidFile).size() > 0; }));
    EXPECT_FALSE(ended) << "still watched while its owner stands";

    scope.reset();
    EXPECT_TRUE(ended) << "the watch ends inside the owner's end";
    EXPECT_FALSE(end.has_value()) << "an unwatched app is one that runs";
    const pid_t pid = test::readFile(pidFile).trimmed().toInt();
    EXPECT_TRUE(running(pid));
    ::kill(pid, SIGTERM);
}

}  // namespace
