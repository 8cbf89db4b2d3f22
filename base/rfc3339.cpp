/*
 * Converts between RFC 3339 text and DateTime, and turns a DateTime into Unix seconds. The parser
 * walks the text once from left to right with a single cursor and checks each field's range right
 * after reading it, so the first problem found is the one reported. Order matters: the day check
 * needs a valid year and month, and the leap second check must wait for the offset. The formatter
 * checks the ranges again, because DateTime is a plain struct that callers can fill freely.
 */
#include "base/rfc3339.h"

#include <cstdio>

#include "base/text_format.h"

namespace lv {
namespace {

bool is_leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must already be 1 to 12, because it indexes the table. Both callers test it first.
int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March here, so January and February belong to the year before. The
    // leap day then comes last and doesn't shift the months after it.
    y -= m <= 2;
    // Division in C++ truncates toward zero, so negative years are shifted down first to get a
    // floor. For y = -1 this gives era -1 and year 399 within it.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Days before the month, counted from March 1: April gives (153 * 1 + 2) / 5 = 31, and January
    // gives (153 * 10 + 2) / 5 = 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01.
    // For 1970-01-01 itself, era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Keeps a view of the caller's text, which must outlive it. The cursor is never reset, so each
// object is good for one run.
class Parser {
  public:
    explicit Parser(std::string_view text) : m_text(text) {}

    Result<DateTime> run() {
        DateTime v;
        LV_TRY(digits(4, "year", v.year));
        LV_TRY(literal('-', "'-' after the year"));
        LV_TRY(digits(2, "month", v.month));
        if (v.month < 1 || v.month > 12)
            return out_of_range("month", v.month, "01 to 12");
        LV_TRY(literal('-', "'-' after the month"));
        LV_TRY(digits(2, "day", v.day));
        if (v.day < 1 || v.day > days_in_month(v.year, v.month)) {
            return fail(lv::format("day {} is out of range for {}-{} in `{}`", two(v.day),
                                   four(v.year), two(v.month), m_text));
        }
        if (at_end() || (peek() != 'T' && peek() != 't')) {
            return std::unexpected(expected("'T' between the date and the time"));
        }
        ++m_pos;
        LV_TRY(digits(2, "hour", v.hour));
        if (v.hour > 23)
            return out_of_range("hour", v.hour, "00 to 23");
        LV_TRY(literal(':', "':' after the hour"));
        LV_TRY(digits(2, "minute", v.minute));
        if (v.minute > 59)
            return out_of_range("minute", v.minute, "00 to 59");
        LV_TRY(literal(':', "':' after the minute"));
        LV_TRY(digits(2, "second", v.second));
        // 60 passes for now. Whether it is a real leap second depends on the offset, which hasn't
        // been read yet.
        if (v.second > 60)
            return out_of_range("second", v.second, "00 to 60");
        if (!at_end() && peek() == '.') {
            ++m_pos;
            const size_t start = m_pos;
            std::uint32_t nanos = 0;
            while (!at_end() && peek() >= '0' && peek() <= '9') {
                // Digits past the ninth are consumed but not added, which keeps the value at
                // 999,999,999 or below and within 32 bits.
                if (m_pos - start < 9)
                    nanos = nanos * 10 + static_cast<std::uint32_t>(peek() - '0');
                ++m_pos;
            }
            if (m_pos == start)
                return std::unexpected(expected("digits after the decimal point"));
            // Scales a short fraction up to nanoseconds: ".5" reads as 5 and is multiplied by ten
            // eight times, giving 500000000.
            for (size_t n = m_pos - start; n < 9; ++n)
                nanos *= 10;
            v.nanosecond = nanos;
        }
        if (at_end())
            return std::unexpected(expected("a UTC offset ('Z' or +hh:mm)"));
        const char sign = peek();
        if (sign == 'Z' || sign == 'z') {
            ++m_pos;
        } else if (sign == '+' || sign == '-') {
            ++m_pos;
            int oh = 0, om = 0;
            LV_TRY(digits(2, "offset hour", oh));
            if (oh > 23)
                return out_of_range("offset hour", oh, "00 to 23");
            LV_TRY(literal(':', "':' in the UTC offset"));
            LV_TRY(digits(2, "offset minute", om));
            if (om > 59)
                return out_of_range("offset minute", om, "00 to 59");
            // The sign covers hours and minutes together, so "-03:30" becomes -210.
            v.offset_minutes = (sign == '-' ? -1 : 1) * (oh * 60 + om);
        } else {
            return std::unexpected(expected("a UTC offset ('Z' or +hh:mm)"));
        }
        if (!at_end()) {
            return fail(
                lv::format("unexpected trailing characters at offset {} in `{}`", m_pos, m_text));
        }
        // Subtracting the offset can leave the day on either side, and % keeps the sign of a
        // negative value, hence the second wrap. For 00:59:60+01:00 the result is 59 - 60 = -1,
        // which wraps to 1439, or 23:59 UTC.
        if (v.second == 60) {
            // A leap second is inserted at the end of a UTC day only.
            const int utc_minute_of_day =
                ((v.hour * 60 + v.minute - v.offset_minutes) % 1440 + 1440) % 1440;
            if (utc_minute_of_day != 23 * 60 + 59) {
                return fail(lv::format(
                    "second 60 is only valid as a leap second at 23:59:60 UTC in `{}`", m_text));
            }
        }
        return v;
    }

  private:
    bool at_end() const { return m_pos >= m_text.size(); }
    // Callers must test `at_end` first; there is no bounds check here.
    char peek() const { return m_text[m_pos]; }

    static std::string two(int v) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02d", v);
        return buf;
    }
    static std::string four(int v) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04d", v);
        return buf;
    }

    Error expected(std::string_view what) const {
        if (at_end()) {
            return Error{lv::format("unexpected end of `{}`, expected {}", m_text, what)};
        }
        return Error{
            lv::format("invalid character at offset {} in `{}`, expected {}", m_pos, m_text, what)};
    }

    std::unexpected<Error> out_of_range(std::string_view what, int value,
                                        std::string_view range) const {
        return fail(
            lv::format("{} {} is out of range ({}) in `{}`", what, two(value), range, m_text));
    }

    // Reads exactly `count` digits. `out` is written only on success, and on failure the cursor
    // rests on the offending character, so the message gives its offset.
    Result<void> digits(size_t count, std::string_view what, int& out) {
        int v = 0;
        for (size_t i = 0; i < count; ++i) {
            if (at_end() || peek() < '0' || peek() > '9') {
                return std::unexpected(expected(lv::format("{} digits of the {}", count, what)));
            }
            v = v * 10 + (peek() - '0');
            ++m_pos;
        }
        out = v;
        return {};
    }

    Result<void> literal(char c, std::string_view what) {
        if (at_end() || peek() != c)
            return std::unexpected(expected(what));
        ++m_pos;
        return {};
    }

    std::string_view m_text;
    size_t m_pos = 0;
};

}  // namespace

// The fields hold local time, so the offset is subtracted to reach UTC: 01:00:00+01:00 on
// 1970-01-01 gives 3600 - 3600 = 0. The month must be in range for the result to mean anything.
std::int64_t DateTime::unix_seconds() const {
    const std::int64_t days =
        days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const int sec = second == 60 ? 59 : second;
    return days * 86400 + hour * 3600 + minute * 60 + sec - std::int64_t{offset_minutes} * 60;
}

Result<DateTime> parse_rfc3339(std::string_view text) {
    return Parser(text).run();
}

Result<std::string> format_rfc3339(const DateTime& v) {
    // The month test comes before `days_in_month` so that short-circuiting protects the table
    // lookup.
    if (v.year < 0 || v.year > 9999 || v.month < 1 || v.month > 12 || v.day < 1 ||
        v.day > days_in_month(v.year, v.month) || v.hour < 0 || v.hour > 23 || v.minute < 0 ||
        v.minute > 59 || v.second < 0 || v.second > 60 || v.nanosecond > 999'999'999 ||
        v.offset_minutes < -1439 || v.offset_minutes > 1439) {
        return fail("the date-time has a field out of range and cannot be rendered");
    }
    char buf[64];
    // The checks above fix every field's width, so this writes 19 characters and `n` is the true
    // length.
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", v.year, v.month, v.day,
                          v.hour, v.minute, v.second);
    std::string out(buf, static_cast<size_t>(n));
    // A nonzero value guarantees that trimming stops at a digit: 500000000 becomes ".500000000",
    // then ".5". Zero would leave a bare dot.
    if (v.nanosecond != 0) {
        std::snprintf(buf, sizeof buf, ".%09u", v.nanosecond);
        std::string frac(buf);
        while (frac.back() == '0')
            frac.pop_back();
        out += frac;
    }
    if (v.offset_minutes == 0) {
        out += 'Z';
    } else {
        // The sign is printed separately, so the division works on the magnitude: -210 becomes 210
        // and prints as "-03:30". Dividing the negative value would put a minus on both parts.
        const int abs = v.offset_minutes < 0 ? -v.offset_minutes : v.offset_minutes;
        n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", v.offset_minutes < 0 ? '-' : '+',
                          abs / 60, abs % 60);
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace lv
