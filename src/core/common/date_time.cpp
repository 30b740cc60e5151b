#include "date_time.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>

namespace ostrel {

namespace {

constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

bool validFields(const DateTime::Fields& f) {
    return f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= daysInMonth(f.year, f.month) &&
           f.hour >= 0 && f.hour <= 23 && f.minute >= 0 && f.minute <= 59 && f.second >= 0 &&
           f.second <= 59 && f.millisecond >= 0 && f.millisecond <= 999 && f.microsecond >= 0 &&
           f.microsecond <= 999;
}

// A tiny cursor over the text for the hand-written ISO-8601 reader.
struct Cursor {
    std::string_view s;
    size_t i = 0;
    bool done() const { return i >= s.size(); }
    char peek() const { return done() ? '\0' : s[i]; }
    bool take(char c) {
        if (peek() != c) return false;
        ++i;
        return true;
    }
    // Exactly n digits.
    bool digits(size_t n, int& out) {
        if (i + n > s.size()) return false;
        int v = 0;
        for (size_t k = 0; k < n; ++k) {
            const char c = s[i + k];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        out = v;
        i += n;
        return true;
    }
};

}  // namespace

DateTime DateTime::fromMicrosecondsSinceEpoch(int64_t micros, bool isUtc) {
    return DateTime(micros, isUtc);
}

std::optional<DateTime> DateTime::fromFields(const Fields& f, bool isUtc) {
    if (!validFields(f)) return std::nullopt;
    const int64_t subSecond = f.millisecond * 1000LL + f.microsecond;
    if (isUtc) {
        const int64_t days = daysFromCivil(f.year, static_cast<unsigned>(f.month),
                                           static_cast<unsigned>(f.day));
        const int64_t secs = days * kSecondsPerDay + f.hour * 3600LL + f.minute * 60LL + f.second;
        return DateTime(secs * kMicrosPerSecond + subSecond, true);
    }
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    tm.tm_isdst = -1;
    const std::time_t secs = std::mktime(&tm);
    return DateTime(static_cast<int64_t>(secs) * kMicrosPerSecond + subSecond, false);
}

DateTime DateTime::utc(int year, int month, int day, int hour, int minute, int second,
                       int millisecond, int microsecond) {
    return fromFields({year, month, day, hour, minute, second, millisecond, microsecond}, true)
        .value_or(DateTime());
}

DateTime DateTime::local(int year, int month, int day, int hour, int minute, int second,
                         int millisecond, int microsecond) {
    return fromFields({year, month, day, hour, minute, second, millisecond, microsecond}, false)
        .value_or(DateTime(0, false));
}

DateTime DateTime::nowUtc() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return DateTime(std::chrono::duration_cast<std::chrono::microseconds>(now).count(), true);
}

DateTime DateTime::nowLocal() { return nowUtc().toLocal(); }

DateTime::Fields DateTime::fields() const {
    const int64_t secs = floorDiv(micros_, kMicrosPerSecond);
    const auto subSecond = static_cast<int>(micros_ - secs * kMicrosPerSecond);
    Fields f;
    f.millisecond = subSecond / 1000;
    f.microsecond = subSecond % 1000;
    if (utc_) {
        const int64_t days = floorDiv(secs, kSecondsPerDay);
        const int64_t rem = secs - days * kSecondsPerDay;
        civilFromDays(days, f.year, f.month, f.day);
        f.hour = static_cast<int>(rem / 3600);
        f.minute = static_cast<int>(rem % 3600 / 60);
        f.second = static_cast<int>(rem % 60);
    } else {
        const auto t = static_cast<std::time_t>(secs);
        std::tm tm{};
        localtime_r(&t, &tm);
        f.year = tm.tm_year + 1900;
        f.month = tm.tm_mon + 1;
        f.day = tm.tm_mday;
        f.hour = tm.tm_hour;
        f.minute = tm.tm_min;
        f.second = tm.tm_sec;
    }
    return f;
}

std::optional<DateTime> DateTime::parse(std::string_view text) {
    Cursor c{text};
    Fields f;
    // Year: four digits, or a sign and six digits for years outside 0..9999.
    if (c.peek() == '+' || c.peek() == '-') {
        const bool negative = c.peek() == '-';
        ++c.i;
        if (!c.digits(6, f.year)) return std::nullopt;
        if (negative) f.year = -f.year;
    } else if (!c.digits(4, f.year)) {
        return std::nullopt;
    }
    const bool dashed = c.take('-');
    if (!c.digits(2, f.month)) return std::nullopt;
    if (dashed && !c.take('-')) return std::nullopt;
    if (!c.digits(2, f.day)) return std::nullopt;

    bool hasZone = false;
    int offsetMinutes = 0;
    if (!c.done()) {
        const char sep = c.peek();
        if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
        ++c.i;
        if (!c.digits(2, f.hour)) return std::nullopt;
        const bool colons = c.take(':');
        if (c.digits(2, f.minute)) {
            const bool secondColon = c.take(':');
            if (colons != secondColon && secondColon) return std::nullopt;
            if (c.digits(2, f.second)) {
                if (c.take('.') || c.take(',')) {
                    size_t n = 0;
                    int64_t micros = 0;
                    while (!c.done() && c.peek() >= '0' && c.peek() <= '9') {
                        if (n < 6) micros = micros * 10 + (c.peek() - '0');
                        ++n;
                        ++c.i;
                    }
                    if (n == 0) return std::nullopt;
                    for (size_t k = n; k < 6; ++k) micros *= 10;
                    f.millisecond = static_cast<int>(micros / 1000);
                    f.microsecond = static_cast<int>(micros % 1000);
                }
            } else if (secondColon) {
                return std::nullopt;
            }
        } else if (colons) {
            return std::nullopt;
        }
        c.take(' ');
        if (c.take('Z') || c.take('z')) {
            hasZone = true;
        } else if (c.peek() == '+' || c.peek() == '-') {
            const int sign = c.peek() == '-' ? -1 : 1;
            ++c.i;
            int oh = 0, om = 0;
            if (!c.digits(2, oh)) return std::nullopt;
            c.take(':');
            if (!c.done() && !c.digits(2, om)) return std::nullopt;
            if (oh > 23 || om > 59) return std::nullopt;
            hasZone = true;
            offsetMinutes = sign * (oh * 60 + om);
        }
        if (!c.done()) return std::nullopt;
    }

    auto result = fromFields(f, hasZone);
    if (!result) return std::nullopt;
    if (hasZone) {
        result = DateTime(result->micros_ - offsetMinutes * 60LL * kMicrosPerSecond, true);
    }
    return result;
}

std::string DateTime::toIso8601() const {
    const Fields f = fields();
    char year[16];
    if (f.year >= 0 && f.year <= 9999) {
        std::snprintf(year, sizeof year, "%04d", f.year);
    } else {
        std::snprintf(year, sizeof year, "%c%06d", f.year < 0 ? '-' : '+', std::abs(f.year));
    }
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%s-%02d-%02dT%02d:%02d:%02d.%03d", year, f.month, f.day,
                          f.hour, f.minute, f.second, f.millisecond);
    std::string out(buf, static_cast<size_t>(n));
    if (f.microsecond != 0) {
        n = std::snprintf(buf, sizeof buf, "%03d", f.microsecond);
        out.append(buf, static_cast<size_t>(n));
    }
    if (utc_) out.push_back('Z');
    return out;
}

std::size_t DateTime::hash() const {
    return std::hash<int64_t>{}(micros_) * 31 + static_cast<std::size_t>(utc_);
}

}  // namespace ostrel
