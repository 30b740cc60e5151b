#include <gtest/gtest.h>

#include <cstdlib>

#include <QDir>
#include <QThreadPool>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include "core/common/sha256.h"
#include "core/common/worker.h"
#include "support/test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace ostrel;

namespace {

int threadsOfThisProcess() {
    const QDir tasks(QStringLiteral("/proc/self/task"));
    return static_cast<int>(tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// A pool thread can end after the crypto library's exit cleanup has run, as
// the program exits; what the library kept for the thread is then never
// freed. A job that hashed leaves nothing for its thread's end.
TEST(OnWorker, AJobThatHashedLeavesNothingForItsThreadsEnd) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer build's leak checker tells";
#else
    if (qEnvironmentVariable("ASAN_OPTIONS").contains(QLatin1String("detect_leaks=0")))
        GTEST_SKIP() << "leak checking is off";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const int before = threadsOfThisProcess();
            // The crypto library's state for the thread, as its first use in a
            // program makes it (here the main thread had used it first).
            auto hash = [] {
                Sha256 sum;
                sum.update("Тіні забутих предків");
                ERR_clear_error();
                return sum.finalHex();
            };
            test::await(onWorker(hash));
            // The order of the program's exit: the library's cleanup, then the pool's threads end.
            OPENSSL_cleanup();
            QThreadPool::globalInstance()->waitForDone();
            if (!test::runUntil([&] { return threadsOfThisProcess() <= before; })) std::_Exit(2);
            std::_Exit(__lsan_do_recoverable_leak_check() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
