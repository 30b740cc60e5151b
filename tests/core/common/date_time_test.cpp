/*
 * Checks DateTime: reading and writing ISO 8601 text, equality and hashing, conversion between UTC
 * and local time, and microsecond precision. Text with an offset or Z becomes UTC and is written
 * with Z, while text without one stays local. Local results depend on the process time zone, so
 * the tests that compare them hold a ScopedTz while they run.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/common/date_time.h"

using ostrel::DateTime;

namespace {

// Pins the process time zone for one test.
class ScopedTz {
public:
    explicit ScopedTz(const char* tz) {
        // The old value is copied before setenv, which may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        // The C library keeps its own copy of the zone rules, so tzset has to follow each change
        // of TZ.
        tzset();
    }
    // As a destructor this also runs when an ASSERT leaves the test early, so the zone does not
    // leak into the next test.
    ~ScopedTz() {
        if (old_.empty()) unsetenv("TZ");
        else setenv("TZ", old_.c_str(), 1);
        tzset();
    }

private:
    std::string old_;
};

struct ParseCase {
    const char* text;
    const char* written;  // nullptr: rejected
};

// GoogleTest finds this by argument type and uses it to show the parameter; otherwise it would
// print the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class DateTimeParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DateTimeParse, ReadsAndWritesBack) {
    ScopedTz tz("Europe/Kyiv");
    const auto c = GetParam();
    const auto parsed = DateTime::parse(c.text);
    // A rejected case ends here, since the checks below dereference the parsed value.
    if (!c.written) {
        EXPECT_FALSE(parsed.has_value()) << c.text;
        return;
    }
    ASSERT_TRUE(parsed.has_value()) << c.text;
    // The offset is subtracted, so 12:00 at -0530 is written as 17:30Z. Fractions come out with
    // three digits, or six when there are microseconds beyond the milliseconds; a seventh digit is
    // cut, not rounded: .1234567 gives .123456.
    EXPECT_EQ(parsed->toIso8601(), c.written) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Iso8601, DateTimeParse,
    ::testing::Values(
        ParseCase{"2024-05-01T12:00:00+02:00", "2024-05-01T10:00:00.000Z"},
        ParseCase{"2024-05-01T12:00:00Z", "2024-05-01T12:00:00.000Z"},
        ParseCase{"2024-05-01T12:00:00z", "2024-05-01T12:00:00.000Z"},
        ParseCase{"2024-05-01T00:30:00+01:00", "2024-04-30T23:30:00.000Z"},
        ParseCase{"2024-05-01T12:00:00-0530", "2024-05-01T17:30:00.000Z"},
        ParseCase{"2024-05-01T12:00:00.5Z", "2024-05-01T12:00:00.500Z"},
        ParseCase{"2024-05-01T12:00:00.123456Z", "2024-05-01T12:00:00.123456Z"},
        ParseCase{"2024-05-01T12:00:00.123000Z", "2024-05-01T12:00:00.123Z"},
        ParseCase{"2024-05-01T12:00:00.1234567Z", "2024-05-01T12:00:00.123456Z"},
        ParseCase{"2024-05-01 12:00:00Z", "2024-05-01T12:00:00.000Z"},
        ParseCase{"20240501T120000Z", "2024-05-01T12:00:00.000Z"},
        ParseCase{"2024-05-01T12:00Z", "2024-05-01T12:00:00.000Z"},
        // No designator: local time, written back without one.
        ParseCase{"2024-05-01T12:00:00", "2024-05-01T12:00:00.000"},
        ParseCase{"2024-05-01", "2024-05-01T00:00:00.000"},
        ParseCase{"2024-02-29T23:59:59.999", "2024-02-29T23:59:59.999"},
        // Not date-times.
        ParseCase{"", nullptr}, ParseCase{"yesterday", nullptr}, ParseCase{"2024-13-01", nullptr},
        ParseCase{"2023-02-29", nullptr}, ParseCase{"2024-05-01T25:00:00Z", nullptr},
        ParseCase{"2024-05-01T12:60:00Z", nullptr}, ParseCase{"2024-05-01T12:00:00.Z", nullptr},
        ParseCase{"2024-05-01T12:00:00+", nullptr}, ParseCase{"2024-05-01X12:00", nullptr},
        ParseCase{"2024-5-1", nullptr}, ParseCase{"2024-05-01T12:00:00Z junk", nullptr},
        ParseCase{"1714564800", nullptr}));

TEST(DateTime, EqualityNeedsSameInstantAndSameKind) {
    // 12:00 at +02:00 is 10:00 UTC, the same instant as b, and both are UTC values once parsed.
    const DateTime a = *DateTime::parse("2024-05-01T12:00:00+02:00");
    const DateTime b = DateTime::utc(2024, 5, 1, 10);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_FALSE(b == b.toLocal());  // same instant, one UTC and one local
    EXPECT_EQ(b.toLocal().microsecondsSinceEpoch(), b.microsecondsSinceEpoch());
    EXPECT_FALSE(b == b.addMicroseconds(1));
}

TEST(DateTime, LocalTimeFollowsTheProcessTimeZone) {
    ScopedTz tz("Europe/Kyiv");  // UTC+3 in summer
    const DateTime local = *DateTime::parse("2024-07-01T12:00:00");
    EXPECT_FALSE(local.isUtc());
    EXPECT_EQ(local.toUtc().toIso8601(), "2024-07-01T09:00:00.000Z");
    // The winter offset is UTC+2, so 22:00 UTC lands on midnight of the next day. With the summer
    // case above, both offsets of the zone are covered.
    EXPECT_EQ(DateTime::utc(2024, 1, 1, 22).toLocal().toIso8601(), "2024-01-02T00:00:00.000");
}

TEST(DateTime, MicrosecondsSurviveARoundTripBeforeTheEpoch) {
    // This instant is -999 microseconds from the epoch. Splitting a negative count has to round
    // down, not towards zero, or the second and its fraction come out wrong.
    const DateTime d = DateTime::utc(1969, 12, 31, 23, 59, 59, 999, 1);
    EXPECT_EQ(d.toIso8601(), "1969-12-31T23:59:59.999001Z");
    EXPECT_EQ(*DateTime::parse(d.toIso8601()), d);
}

}  // namespace
