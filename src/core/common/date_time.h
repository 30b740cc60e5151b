#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// A point in time with microsecond precision that remembers whether it is a
// UTC value or a local (process time zone, TZ) one. Two values are equal when
// they denote the same instant and are both UTC or both local.
class DateTime {
public:
    struct Fields {
        int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
        int millisecond = 0, microsecond = 0;
    };

    DateTime() = default;
    static DateTime fromMicrosecondsSinceEpoch(int64_t micros, bool isUtc);
    static DateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                        int millisecond = 0, int microsecond = 0);
    static DateTime local(int year, int month, int day, int hour = 0, int minute = 0,
                          int second = 0, int millisecond = 0, int microsecond = 0);
    static DateTime nowUtc();
    static DateTime nowLocal();

    // ISO-8601: date alone, date and time ('T', 't' or a space between),
    // optional seconds and fraction, optional 'Z' or numeric offset. A zone
    // designator yields a UTC instant; none yields local time.
    static std::optional<DateTime> parse(std::string_view text);

    // 2024-05-01T10:00:00.000Z; three more fraction digits only when the
    // microseconds are non-zero; 'Z' only for UTC values.
    std::string toIso8601() const;

    int64_t microsecondsSinceEpoch() const { return micros_; }
    bool isUtc() const { return utc_; }
    DateTime toUtc() const { return fromMicrosecondsSinceEpoch(micros_, true); }
    DateTime toLocal() const { return fromMicrosecondsSinceEpoch(micros_, false); }

    // Calendar fields in this value's own zone (UTC or local).
    Fields fields() const;

    DateTime addMicroseconds(int64_t delta) const {
        return fromMicrosecondsSinceEpoch(micros_ + delta, utc_);
    }

    bool operator==(const DateTime& o) const { return micros_ == o.micros_ && utc_ == o.utc_; }

    std::size_t hash() const;

private:
    DateTime(int64_t micros, bool utc) : micros_(micros), utc_(utc) {}
    static std::optional<DateTime> fromFields(const Fields& f, bool isUtc);

    int64_t micros_ = 0;
    bool utc_ = true;
};

}  // namespace ostrel

template <>
struct std::hash<ostrel::DateTime> {
    std::size_t operator()(const ostrel::DateTime& d) const noexcept { return d.hash(); }
};
