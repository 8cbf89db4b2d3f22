/*
 * Checks the ASCII text helpers and the UTF-8 conversions. The first test fixes which characters
 * count as hex digits, as trimmable and as equal ignoring case. The second decodes well-formed and
 * ill-formed bytes, then encodes the code points again.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace lv {
namespace {

TEST(Text, HexDigitsTrimAndCaseAreAsciiOnly) {
    EXPECT_EQ(hex_digit_value('0'), 0);
    EXPECT_EQ(hex_digit_value('a'), 10);
    EXPECT_EQ(hex_digit_value('F'), 15);
    for (char c : {'g', 'G', ' ', '\0', '\xC3'})
        EXPECT_EQ(hex_digit_value(c), -1) << static_cast<int>(c);

    EXPECT_EQ(trim(" \t a b \r\n", " \t\r\n"), "a b");
    EXPECT_EQ(trim(" \t ", " \t"), "");
    // Trimming stops at the first character outside the given set: \r here, and \n in the next
    // line, so nothing is removed.
    EXPECT_EQ(trim_start("\r\n x", " \t"), "\r\n x");
    EXPECT_EQ(trim_end("x \r\n", " \t\r"), "x \r\n");

    EXPECT_TRUE(equals_ignoring_ascii_case("Content-Type", "content-TYPE"));
    EXPECT_FALSE(equals_ignoring_ascii_case("Content-Type", "Content-Typ"));
    // No locale folding: only A-Z meet a-z.
    EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));
}

TEST(Utf8, IllFormedBytesReadAsOneReplacementEach) {
    const struct {
        const char* bytes;
        std::u32string code_points;
    } cases[] = {
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"a\u00E9\u20AC\U0001F600"},
        {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xE2\x82", U"\uFFFD\uFFFD"},                      // cut short
        {"\xFFz", U"\uFFFDz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_to_u32(c.bytes), c.code_points) << c.bytes;
        std::string back;
        for (char32_t cp : c.code_points)
            append_utf8(back, cp);
        // Encoding is compared with append_utf8 and not with the original bytes, because a
        // replaced byte comes back as the three bytes of U+FFFD.
        EXPECT_EQ(u32_to_utf8(c.code_points), back);
    }
    EXPECT_EQ(u32_to_utf8(U"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
    // A maximal subpart covers the start of a sequence that is cut short.
    EXPECT_EQ(utf8_maximal_subpart("\xE2\x82z"), 2u);
    EXPECT_EQ(utf8_maximal_subpart("\xC0\xAF"), 1u);
    EXPECT_EQ(utf8_sequence_length("\xF0\x9F\x98\x80"), 4u);
    // A sequence that lacks its last byte has length 0.
    EXPECT_EQ(utf8_sequence_length("\xF0\x9F\x98"), 0u);
}

}  // namespace
}  // namespace lv
