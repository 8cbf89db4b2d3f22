/*
 * Runs tables of JSON through two readers, one taking text and one taking a parsed value, and
 * expects the same settings or the same error message from both. Rows that repeat a key literally
 * go through the text reader alone. The remaining tests take the schemes out of settings that were
 * read, and pick from a launch's arguments the ones that use a declared scheme.
 */
#include "launch/deep_link_settings.h"

#include <gtest/gtest.h>

#include "launch/deep_link.h"

namespace lv::launch {
namespace {

TEST(DeepLinkSettings, AcceptedForms) {
    struct Case {
        std::string text;
        DeepLinkSettings expected;
    };
    DesktopProtocol lumevarde{.schemes = {"lumevarde"}};
    AssociatedDomain example{.host = "example.com"};
    // Shared by the two rows that spell the keys in camel case and with hyphens, so a spelling
    // that is not recognised shows up as a difference between the records.
    AssociatedDomain full{.scheme = {"https"},
                          .host = "a.example",
                          .path = {"/p"},
                          .path_pattern = {"/q.*"},
                          .path_prefix = {"/r"},
                          .path_suffix = {".s"},
                          .app_link = true};
    // A lone desktop object is expected as a vector of one record, and an empty object inside a
    // list still yields a record with default fields. A null counts as not given.
    const Case cases[] = {
        {"null", {}},
        {"{}", {}},
        // The shipped settings.
        {R"({"desktop": {"schemes": ["lumevarde"]}})", {.desktop = std::vector{lumevarde}}},
        {R"({"desktop": [{"schemes": ["a", "b"], "domains": ["d"], "name": "N", "role": "Viewer"}, {}]})",
         {.desktop =
              std::vector<DesktopProtocol>{
                  {.schemes = {"a", "b"}, .domains = {"d"}, .name = "N", .role = "Viewer"}, {}}}},
        {R"({"desktop": []})", {.desktop = std::vector<DesktopProtocol>{}}},
        {R"({"desktop": null, "mobile": []})", {}},
        // Keys nobody knows are ignored, even given twice.
        {R"({"desktop": {"schemes": ["lumevarde"], "extra": 1}, "other": 1, "other": 2})",
         {.desktop = std::vector{lumevarde}}},
        {R"({"mobile": [{"host": "example.com"}]})", {.mobile = {example}}},
        {R"({"mobile": [{"scheme": ["https"], "host": "a.example", "path": ["/p"], "pathPattern": ["/q.*"],
                         "pathPrefix": ["/r"], "pathSuffix": [".s"], "appLink": true}]})",
         {.mobile = {full}}},
        {R"({"mobile": [{"scheme": ["https"], "host": "a.example", "path": ["/p"], "path-pattern": ["/q.*"],
                         "path-prefix": ["/r"], "path-suffix": [".s"], "app-link": true}]})",
         {.mobile = {full}}},
    };
    for (const auto& c : cases) {
        auto read = read_deep_link_settings_text(c.text);
        // Ends the whole test at the first row that fails to read, because the next line
        // dereferences the result.
        ASSERT_TRUE(read) << c.text << ": " << read.error().message;
        EXPECT_EQ(*read, c.expected) << c.text;
        // The same from the JSON value.
        auto from_value = read_deep_link_settings(Json::parse(c.text));
        ASSERT_TRUE(from_value) << c.text;
        EXPECT_EQ(*from_value, c.expected) << c.text;
    }
}

TEST(DeepLinkSettings, RefusedForms) {
    // Expected for faults at any depth under "desktop": a wrong type for the whole value, a number
    // among the schemes, or a bad second list element. Faults under "mobile" get specific messages
    // instead.
    const std::string mismatch = "data did not match any variant of untagged enum DesktopProtocol";
    struct Case {
        std::string text;
        std::string error;
    };
    // Duplicates are reported under the camel case name whichever spelling was used: "app-link"
    // given twice yields `appLink`.
    const Case cases[] = {
        {R"({"desktop": "lumevarde"})", mismatch},
        {R"({"desktop": 1})", mismatch},
        {R"({"desktop": true})", mismatch},
        {R"({"desktop": {"schemes": "lumevarde"}})", mismatch},
        {R"({"desktop": {"schemes": [1]}})", mismatch},
        {R"({"desktop": [{"schemes": ["a"]}, "b"]})", mismatch},
        {R"({"desktop": {"name": 5}})", mismatch},
        // Inside the untagged choice a repeated field is only a mismatch too.
        {R"({"desktop": {"schemes": ["a"], "schemes": ["b"]}})", mismatch},
        {R"({"desktop": {"schemes": ["a"]}, "desktop": {"schemes": ["b"]}})",
         "duplicate field `desktop`"},
        {R"({"mobile": [], "mobile": []})", "duplicate field `mobile`"},
        {R"({"mobile": [{"host": "a", "host": "b"}]})", "duplicate field `host`"},
        {R"({"mobile": [{"host": "a", "pathPrefix": ["/x"], "path-prefix": ["/y"]}]})",
         "duplicate field `pathPrefix`"},
        {R"({"mobile": [{"host": "a", "app-link": true, "app-link": false}]})",
         "duplicate field `appLink`"},
        {R"({"mobile": [{}]})", "missing field `host`"},
        {R"({"mobile": {"host": "a"}})", "invalid type: map, expected a sequence"},
        {R"({"mobile": [{"host": "a", "appLink": "yes"}]})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"("deep links")", "invalid type: string \"deep links\", expected struct Config"},
    };
    for (const auto& c : cases) {
        auto read = read_deep_link_settings_text(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().message, c.error) << c.text;
        // These fragments must match the rows above to the character, spaces included, so a new
        // row with a literal repeat needs its own fragment here. The row with "pathPrefix" and
        // "path-prefix" is not skipped, since two different keys both survive parsing.
        if (c.text.find("\"desktop\": {\"schemes\": [\"a\"]}, \"desktop\"") != std::string::npos ||
            c.text.find("], \"mobile\"") != std::string::npos ||
            c.text.find("\"host\": \"a\", \"host\"") != std::string::npos ||
            c.text.find("true, \"app-link\"") != std::string::npos ||
            c.text.find("\"schemes\": [\"a\"], \"schemes\"") != std::string::npos) {
            continue;  // literal repeats exist only in text
        }
        auto from_value = read_deep_link_settings(Json::parse(c.text));
        ASSERT_FALSE(from_value) << c.text;
        EXPECT_EQ(from_value.error().message, c.error) << c.text;
    }
    // A field under two of its names is caught in a JSON value as well.
    auto read = read_deep_link_settings(
        Json::parse(R"({"mobile": [{"host": "a", "path-suffix": [], "pathSuffix": []}]})"));
    ASSERT_FALSE(read);
    // The hyphenated key comes first here, yet the message still uses the camel case name. Both
    // lists are empty, so being present is what counts, not having content.
    EXPECT_EQ(read.error().message, "duplicate field `pathSuffix`");
}

TEST(DeepLinkSettings, DesktopSchemesOfAllRecordsInOrder) {
    auto read = read_deep_link_settings_text(
        R"({"desktop": [{"schemes": ["a", "b"]}, {"schemes": ["c"]}]})");
    ASSERT_TRUE(read);
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(read->desktop_schemes(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(DeepLinkSettings{}.desktop_schemes().empty());
}

TEST(LaunchUrls, TakesTheArgumentsOfADeclaredSchemeOnly) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> urls;
    };
    const Case cases[] = {
        {{}, {}},
        {{"lumevarde://x/y"}, {"lumevarde://x/y"}},
        {{"--flag", "lumevarde://a", "https://b", "LUMEVARDE://c", "lumevarde:d"},
         {"lumevarde://a", "LUMEVARDE://c", "lumevarde:d"}},
        {{"lumevardex://a", "lume-varde://b", "/path/lumevarde://c", "lumevarde", ":lumevarde"},
         {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(launch_urls(c.args, {"lumevarde"}), c.urls) << testing::PrintToString(c.args);
    }
    // With no scheme declared, even a well-formed URL is not taken.
    EXPECT_TRUE(launch_urls({"lumevarde://a"}, {}).empty());
}

}  // namespace
}  // namespace lv::launch
