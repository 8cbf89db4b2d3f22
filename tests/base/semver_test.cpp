/*
 * Checks Version: parsing, rendering, error messages and two kinds of comparison. The comparison
 * operators give a total order that takes build metadata into account, whereas compare_precedence
 * leaves it out. The ordering tests build their versions through the small helper v, so they rely
 * on parsing being right, which the first two tests establish.
 */
#include "base/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lv {
namespace {

Version v(std::string_view text) {
    auto r = Version::parse(text);
    // An ASSERT cannot be used in a function that returns a value, so a bad text is recorded as a
    // failure and the caller goes on with a default Version. The error is read only when the check
    // fails.
    EXPECT_TRUE(r) << text << ": " << r.error().message;
    return r.value_or(Version{});
}

TEST(Semver, ParsesAndRendersEveryPart) {
    // The last text has 2^64 - 1 as its major number, the largest value that fits; the table of
    // malformed texts holds the next one. Build metadata may have leading zeros, as in
    // "1.0.0+001", and must keep them when rendered.
    for (const char* text :
         {"0.0.0", "1.2.3", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
          "1.0.0-x.7.z.92", "1.0.0-x-y-z.--", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
          "1.0.0+21AF26D3----117B344092BD", "1.0.0+001", "18446744073709551615.0.0"}) {
        const auto r = Version::parse(text);
        ASSERT_TRUE(r) << text << ": " << r.error().message;
        EXPECT_EQ(r->to_string(), text);
    }
    const auto p = v("1.2.3-rc.1+build.7");
    EXPECT_EQ(p.major(), 1u);
    EXPECT_EQ(p.minor(), 2u);
    EXPECT_EQ(p.patch(), 3u);
    EXPECT_EQ(p.pre_release(), (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(p.build(), (std::vector<std::string>{"build", "7"}));
}

TEST(Semver, RejectsMalformedTextWithAMessageSayingWhy) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The messages tell where parsing stopped: "while parsing" means a number had not begun,
    // "after" means a part was complete and something unexpected followed. A space is shown as
    // byte 0x20 because it would be hard to see between quotes.
    const Case cases[] = {
        {"", "empty string, expected a semantic version"},
        {"v1.0.0",
         "unexpected character 'v' at offset 0 while parsing the major version number of `v1.0.0`"},
        {"1", "unexpected end of input after the major version number of `1`, expected '.'"},
        {"1.2", "unexpected end of input after the minor version number of `1.2`, expected '.'"},
        {"1.2.", "unexpected end of input while parsing the patch version number of `1.2.`"},
        {"01.2.3", "invalid leading zero in the major version number of `01.2.3`"},
        {"1.02.3", "invalid leading zero in the minor version number of `1.02.3`"},
        {"1.2.3-01", "invalid leading zero in the pre-release identifier of `1.2.3-01`"},
        {"1.2.3-", "empty identifier segment in the pre-release identifier of `1.2.3-`"},
        {"1.2.3-a..b", "empty identifier segment in the pre-release identifier of `1.2.3-a..b`"},
        {"1.2.3+", "empty identifier segment in the build metadata of `1.2.3+`"},
        {"1.2.3+a_b",
         "unexpected character '_' at offset 7 after the build metadata of `1.2.3+a_b`"},
        {"1.2.3 ",
         "unexpected character byte 0x20 at offset 5 after the patch version number of `1.2.3 `"},
        {"1.2.3.4",
         "unexpected character '.' at offset 5 after the patch version number of `1.2.3.4`"},
        {"18446744073709551616.0.0",
         "the major version number of `18446744073709551616.0.0` is too large"},
    };
    for (const auto& c : cases) {
        const auto r = Version::parse(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
    }
}

// Numeric identifiers rank below those with letters, a shorter list ranks below a longer one that
// starts the same, and a release ranks above its pre-releases. Build numbers compare by value
// first and then by leading zeros, giving 1, 01, 001, 2. Letters compare by byte, so A comes
// before a.
TEST(Semver, OrdersByPrecedenceThenBuildMetadata) {
    // Each version is lower than the next one.
    const std::vector<std::string> ascending = {
        "0.9.99",     "1.0.0-0",      "1.0.0-1",       "1.0.0-2",
        "1.0.0-10",   "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
        "1.0.0",      "1.0.0+0",      "1.0.0+1",       "1.0.0+01",
        "1.0.0+001",  "1.0.0+2",      "1.0.0+10",      "1.0.0+10.0",
        "1.0.0+10.a", "1.0.0+A",      "1.0.0+a",       "1.0.0+a.1",
        "1.0.1",      "1.1.0",        "2.0.0",         "10.0.0",
    };
    for (size_t i = 0; i < ascending.size(); ++i) {
        // Comparing all pairs, in both directions and with themselves, catches an order that holds
        // only between neighbours. The comparison of the two indexes supplies the expected result.
        for (size_t j = 0; j < ascending.size(); ++j) {
            const auto a = v(ascending[i]), b = v(ascending[j]);
            EXPECT_EQ(a <=> b, i <=> j) << ascending[i] << " vs " << ascending[j];
            EXPECT_EQ(a == b, i == j) << ascending[i] << " vs " << ascending[j];
        }
    }
}

TEST(Semver, PrecedenceAloneIgnoresBuildMetadata) {
    // The <=> operator would put +1 below +2; here the two are equal.
    EXPECT_EQ(compare_precedence(v("1.0.0+2"), v("1.0.0+1")), std::strong_ordering::equal);
    EXPECT_EQ(compare_precedence(v("1.0.0-rc.1+9"), v("1.0.0")), std::strong_ordering::less);
    // Numeric identifiers of any length compare by value.
    EXPECT_EQ(
        compare_precedence(v("1.0.0-99999999999999999999999"), v("1.0.0-100000000000000000000000")),
        std::strong_ordering::less);
}

}  // namespace
}  // namespace lv
