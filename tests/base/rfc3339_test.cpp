/*
 * Checks parse_rfc3339 and format_rfc3339 on fixed texts. Valid texts are parsed, compared as Unix
 * seconds and nanoseconds, and rendered again, which shows what the parsed value remembers of its
 * spelling. Invalid texts must fail with an exact message, and the last test hands the formatter
 * fields that no valid text could produce.
 */
#include "base/rfc3339.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

TEST(Rfc3339, ParsesInstantsAndRendersThemBack) {
    struct Case {
        const char* text;
        std::int64_t unix_seconds;
        std::uint32_t nanosecond;
        const char* rendered;
    };
    // Three rows name the instant 1717228800 with different offsets: 10:00 at +02:00, 03:30 at
    // -04:30 and 08:00 at -00:00. Rendering keeps the first two offsets but writes the third as Z.
    // Lower-case t and z come back in upper case, a fraction of twelve digits comes back with
    // nine, and one of zeros disappears.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0, 0, "1970-01-01T00:00:00Z"},
        {"2024-02-29T12:30:45Z", 1709209845, 0, "2024-02-29T12:30:45Z"},
        {"2024-02-29t12:30:45z", 1709209845, 0, "2024-02-29T12:30:45Z"},
        {"2024-06-01T10:00:00+02:00", 1717228800, 0, "2024-06-01T10:00:00+02:00"},
        {"2024-06-01T03:30:00-04:30", 1717228800, 0, "2024-06-01T03:30:00-04:30"},
        {"2024-06-01T08:00:00-00:00", 1717228800, 0, "2024-06-01T08:00:00Z"},
        {"2024-06-01T08:00:00.5Z", 1717228800, 500'000'000, "2024-06-01T08:00:00.5Z"},
        {"2024-06-01T08:00:00.123456789123Z", 1717228800, 123'456'789,
         "2024-06-01T08:00:00.123456789Z"},
        {"2000-01-01T00:00:00.000Z", 946684800, 0, "2000-01-01T00:00:00Z"},
        {"1969-12-31T23:59:59Z", -1, 0, "1969-12-31T23:59:59Z"},
        {"0000-01-01T00:00:00Z", -62167219200, 0, "0000-01-01T00:00:00Z"},
        {"9999-12-31T23:59:59Z", 253402300799, 0, "9999-12-31T23:59:59Z"},
        // Leap seconds: kept as written, counted as the second before.
        {"2016-12-31T23:59:60Z", 1483228799, 0, "2016-12-31T23:59:60Z"},
        {"2017-01-01T00:59:60+01:00", 1483228799, 0, "2017-01-01T00:59:60+01:00"},
    };
    for (const auto& c : cases) {
        const auto r = parse_rfc3339(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error().message;
        // A leap second shares its count with the second before it: 23:59:60 on 2016-12-31 gives
        // 1483228799, one less than midnight. The seconds alone therefore cannot restore the text,
        // so rendering works from the parsed fields.
        EXPECT_EQ(r->unix_seconds(), c.unix_seconds) << c.text;
        EXPECT_EQ(r->nanosecond, c.nanosecond) << c.text;
        const auto rendered = format_rfc3339(*r);
        ASSERT_TRUE(rendered) << c.text;
        EXPECT_EQ(*rendered, c.rendered);
    }
}

TEST(Rfc3339, RejectsInvalidTextWithAMessageSayingWhy) {
    struct Case {
        const char* text;
        const char* message;
    };
    // A value out of range is named in the message, while a syntax error is given by its
    // zero-based offset. In "+0100" the hour ends at offset 21, so the missing colon is reported
    // at 22. The day limit depends on year and month: 29 is refused for 2023-02, though the table
    // above accepts it for 2024-02.
    const Case cases[] = {
        {"2024-13-01T00:00:00Z", "month 13 is out of range (01 to 12) in `2024-13-01T00:00:00Z`"},
        {"2024-00-01T00:00:00Z", "month 00 is out of range (01 to 12) in `2024-00-01T00:00:00Z`"},
        {"2023-02-29T00:00:00Z", "day 29 is out of range for 2023-02 in `2023-02-29T00:00:00Z`"},
        {"2024-04-31T00:00:00Z", "day 31 is out of range for 2024-04 in `2024-04-31T00:00:00Z`"},
        {"2024-01-01T24:00:00Z", "hour 24 is out of range (00 to 23) in `2024-01-01T24:00:00Z`"},
        {"2024-01-01T00:60:00Z", "minute 60 is out of range (00 to 59) in `2024-01-01T00:60:00Z`"},
        {"2024-01-01T00:00:61Z", "second 61 is out of range (00 to 60) in `2024-01-01T00:00:61Z`"},
        {"2024-01-01T12:00:60Z",
         "second 60 is only valid as a leap second at 23:59:60 UTC in `2024-01-01T12:00:60Z`"},
        {"2024-01-01T00:00:00+24:00",
         "offset hour 24 is out of range (00 to 23) in `2024-01-01T00:00:00+24:00`"},
        {"2024-01-01T00:00:00",
         "unexpected end of `2024-01-01T00:00:00`, expected a UTC offset ('Z' or +hh:mm)"},
        {"2024-01-01 00:00:00Z",
         "invalid character at offset 10 in `2024-01-01 00:00:00Z`, expected 'T' between the date "
         "and the time"},
        {"2024-01-01T00:00:00.Z",
         "invalid character at offset 20 in `2024-01-01T00:00:00.Z`, expected digits after the "
         "decimal point"},
        {"24-01-01T00:00:00Z",
         "invalid character at offset 2 in `24-01-01T00:00:00Z`, expected 4 digits of the year"},
        {"2024-01-01T00:00:00Zjunk",
         "unexpected trailing characters at offset 20 in `2024-01-01T00:00:00Zjunk`"},
        {"2024-01-01T00:00:00+0100",
         "invalid character at offset 22 in `2024-01-01T00:00:00+0100`, expected ':' in the UTC "
         "offset"},
        {"", "unexpected end of ``, expected 4 digits of the year"},
    };
    for (const auto& c : cases) {
        const auto r = parse_rfc3339(c.text);
        ASSERT_FALSE(r) << c.text;
        // The message quotes the input in full, so even the empty text must appear, as a pair of
        // backticks.
        EXPECT_EQ(r.error().message, c.message) << c.text;
    }
}

TEST(Rfc3339, RenderingRefusesFieldsOutOfRange) {
    DateTime d;
    // The year has four digits in this format, so 9999 is the last one that can be written.
    d.year = 10000;
    EXPECT_FALSE(format_rfc3339(d));
    d.year = 2024;
    d.month = 2;
    // Day 30 would pass a plain 1 to 31 check; it fails because February 2024 has 29 days.
    d.day = 30;
    EXPECT_FALSE(format_rfc3339(d));
}

}  // namespace
}  // namespace lv
