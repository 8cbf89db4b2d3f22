/*
 * Checks the percent-encoding functions on fixed inputs, from the two special-purpose encoders to
 * the general one that takes an EncodeSet. The sets are probed byte by byte through in_encode_set,
 * then used through percent_encode and percent_encode_append. The last test covers decoding, with
 * and without repair of invalid UTF-8.
 */
#include "base/percent_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace lv {
namespace {

TEST(PercentEncoding, EncodeUriComponentMatchesJavaScript) {
    struct Case {
        std::string input, expected;
    };
    // Expected values are what encodeURIComponent returns in a browser.
    const Case cases[] = {
        {"", ""},
        {"AZaz09-_.!~*'()", "AZaz09-_.!~*'()"},
        {"plugin:event|listen", "plugin%3Aevent%7Clisten"},
        {"a b/c?d=e&f#g", "a%20b%2Fc%3Fd%3De%26f%23g"},
        {"%+,;$@", "%25%2B%2C%3B%24%40"},
        {"[]^`{}\"<>\\|", "%5B%5D%5E%60%7B%7D%22%3C%3E%5C%7C"},
        {std::string("\0\x1f\x7f", 3), "%00%1F%7F"},
        {"\xC3\xA9", "%C3%A9"},
        {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode_uri_component(c.input), c.expected) << c.input;
}

// Space, slash and the percent sign pass through unchanged here, unlike in encode_uri_component.
TEST(PercentEncoding, VersionTextEncodesControlsNonAsciiAndPlus) {
    EXPECT_EQ(percent_encode_version_text("1.0.0+7"), "1.0.0%2B7");
    EXPECT_EQ(percent_encode_version_text("1.0.0-beta.1"), "1.0.0-beta.1");
    EXPECT_EQ(percent_encode_version_text(std::string("a\x01\x1f \x7f\xC3\xA9/%", 9)),
              "a%01%1F %7F%C3%A9/%");
}

TEST(PercentEncoding, EncodeSetsNestAsTheUrlStandardDefinesThem) {
    struct Case {
        EncodeSet set;
        std::string members, non_members;
    };
    // Path, Userinfo, Component and FormUrlencoded each add to the one before. Fragment and Query
    // do not contain each other: only Fragment holds the backtick, only Query holds #.
    // SpecialQuery is Query plus the apostrophe.
    const Case cases[] = {
        {EncodeSet::C0Control, std::string("\0\x1f\x7f\x80\xff", 5), " \"#<>?`{}/%a"},
        {EncodeSet::Fragment, " \"<>`", "#?{}'/%a"},
        {EncodeSet::Query, " \"#<>", "`'?{}/%a"},
        {EncodeSet::SpecialQuery, " \"#<>'", "`?{}/%a"},
        {EncodeSet::Path, " \"#<>?^`{}", "'/:;=@[\\]|%a"},
        {EncodeSet::Userinfo, " \"#<>?^`{}/:;=@[\\]|", "$%&+,!'()~a"},
        {EncodeSet::Component, " \"#<>?^`{}/:;=@[\\]|$%&+,", "!'()~*-._a"},
        {EncodeSet::FormUrlencoded, " \"#<>?^`{}/:;=@[\\]|$%&+,!'()~", "*-._a"},
    };
    for (const auto& c : cases) {
        for (const char m : c.members) {
            // Plain char may be signed, so without the cast 0x80 and 0xFF could arrive as negative
            // values.
            EXPECT_TRUE(in_encode_set(c.set, static_cast<unsigned char>(m)))
                << static_cast<int>(c.set) << " should hold " << static_cast<int>(m);
        }
        for (const char m : c.non_members) {
            EXPECT_FALSE(in_encode_set(c.set, static_cast<unsigned char>(m)))
                << static_cast<int>(c.set) << " should not hold " << m;
        }
    }
    EXPECT_EQ(percent_encode("a b\xC3\xA9{}", EncodeSet::Path), "a%20b%C3%A9%7B%7D");
    std::string out = "x=";
    // Appending leaves the text already in the string alone, so its = stays unencoded.
    percent_encode_append(out, "1 2", EncodeSet::Query);
    EXPECT_EQ(out, "x=1%202");
}

TEST(PercentEncoding, DecodingKeepsMalformedEscapesAndReplacesInvalidUtf8) {
    EXPECT_EQ(percent_decode("%41%2fb%zz%4%"), "A/b%zz%4%");
    EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
    // FF gives one replacement, and the cut-short pair E2 82 gives one for both bytes together.
    EXPECT_EQ(percent_decode_utf8_lossy("%C3%A9%FF%E2%82"), "\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
}

}  // namespace
}  // namespace lv
