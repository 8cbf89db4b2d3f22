#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lv {

// A date-time with its UTC offset as written in RFC 3339 text. The fields are
// the local (offset) values, so rendering gives back the same instant in the
// same offset.
struct DateTime {
    int year = 1970;  // 0000 to 9999
    int month = 1;    // 1 to 12
    int day = 1;      // 1 to the month's length
    int hour = 0;
    int minute = 0;
    int second = 0;  // 60 only for a leap second (23:59:60 in UTC)
    std::uint32_t nanosecond = 0;
    int offset_minutes = 0;  // east of UTC, -1439 to 1439

    // Seconds since 1970-01-01T00:00:00Z; a leap second counts as the second
    // before it, as POSIX time does.
    std::int64_t unix_seconds() const;

    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Parses RFC 3339 `date-time` text: "T" or "t" between date and time, "Z",
// "z" or a "+hh:mm"/"-hh:mm" offset, optional fractional seconds (digits past
// the ninth are dropped). Day-of-month and leap years are checked; second 60
// is accepted only where it falls on 23:59:60 UTC. The error says what is wrong.
Result<DateTime> parse_rfc3339(std::string_view text);

// Renders "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)": the fraction
// without trailing zeros, a zero offset as "Z". Fails for fields out of range.
Result<std::string> format_rfc3339(const DateTime& value);

}  // namespace lv
