/*
 * Puts one override after another into an environment variable and checks which address serviceUrl
 * returns and whether it logs a refusal.
 */
#include <gtest/gtest.h>

#include "core/common/log.h"
#include "core/common/service_url.h"

using namespace ostrel;

namespace {

// A host must match as a whole: localhost.evil.example only begins like loopback, so its row
// expects the built-in address.
TEST(ServiceUrl, OverridesMustBeHttpsOrLoopbackHttp) {
    const QString builtIn = "https://id.ostrel.studio/api/v1/auth";
    const std::pair<const char*, const char*> cases[] = {
        {"", "https://id.ostrel.studio/api/v1/auth"},
        {"https://staging.ostrel.studio/api/v1/auth", "https://staging.ostrel.studio/api/v1/auth"},
        {"http://127.0.0.1:8080/api/v1/auth", "http://127.0.0.1:8080/api/v1/auth"},
        {"http://127.1.2.3:8080/x", "http://127.1.2.3:8080/x"},
        {"http://localhost:9/api/v1/auth", "http://localhost:9/api/v1/auth"},
        {"http://[::1]:9/api/v1/auth", "http://[::1]:9/api/v1/auth"},
        {"http://staging.ostrel.studio/api/v1/auth", "https://id.ostrel.studio/api/v1/auth"},
        {"http://192.168.1.10/api/v1/auth", "https://id.ostrel.studio/api/v1/auth"},
        {"http://localhost.evil.example/api", "https://id.ostrel.studio/api/v1/auth"},
        {"ftp://127.0.0.1/x", "https://id.ostrel.studio/api/v1/auth"},
        {"not a url", "https://id.ostrel.studio/api/v1/auth"},
    };
    for (const auto& [override, expected] : cases) {
        qputenv("OSTREL_TEST_SERVICE_URL", override);
        // A new capture for each row keeps the line count from including earlier refusals.
        LogCapture log;
        EXPECT_EQ(serviceUrl("OSTREL_TEST_SERVICE_URL", builtIn).toString(), QString(expected)) << override;
        // A row counts as refused when it sets an override and still expects the built-in address;
        // only then is one log line due.
        const bool refused = *override && QString(expected) == builtIn;
        EXPECT_EQ(log.lines().size(), refused ? 1 : 0) << override;
        if (refused) EXPECT_TRUE(log.lines()[0].startsWith("[Config] OSTREL_TEST_SERVICE_URL ignored")) << override;
    }
    // The environment belongs to the whole process, so the variable is removed before other tests
    // run.
    qunsetenv("OSTREL_TEST_SERVICE_URL");
}

}  // namespace
