#include <gtest/gtest.h>

#include <algorithm>

#include <sys/resource.h>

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
