/*
 * Tables of inputs and expected results pin down how a deep link becomes a web address, where the
 * base address comes from, and which event payloads are accepted. Rejection is expressed as
 * nullopt throughout the tables, which keeps it apart from an empty but valid result.
 */
#include "app/deep_link_routing.h"

#include <gtest/gtest.h>

namespace lv::app {
namespace {

// Has no final slash; the expected targets supply it.
const std::string kBase = "https://app.lumevarde.com";

TEST(DeepLinkTarget, FollowsTheExampleTable) {
    struct Case {
        std::string text;
        std::optional<std::string> target;
    };
    const Case cases[] = {
        {"lumevarde://", kBase + "/"},
        {"lumevarde://x", kBase + "/x"},
        {"lumevarde:///x", kBase + "/x"},
        {"lumevarde://x/y?z=1#w", kBase + "/x/y?z=1#w"},
        {"lumevarde:x", std::nullopt},
        {"LUMEVARDE://x", std::nullopt},
        // More of the same rules.
        {"lumevarde://projects/42", kBase + "/projects/42"},
        {"lumevarde:///", kBase + "/"},
        {"lumevarde:////x", kBase + "//x"},
        {"lumevarde://?q", kBase + "/?q"},
        {"lumevarde://#f", kBase + "/#f"},
        // No escaping and no normalisation: the text is glued on as it is.
        {"lumevarde://a b/../%zz", kBase + "/a b/../%zz"},
        {"lumevarde://@evil.example", kBase + "/@evil.example"},
        {"lumevarde:/", std::nullopt},
        {"lumevarde", std::nullopt},
        {"", std::nullopt},
        {" lumevarde://x", std::nullopt},
        {"Lumevarde://x", std::nullopt},
        {"https://x", std::nullopt},
    };
    // The input is printed on failure, since all rows share one assertion.
    for (const auto& c : cases) {
        EXPECT_EQ(deep_link_target(kBase, c.text), c.target) << c.text;
    }
}

TEST(DeepLinkBase, IsTheMainWindowUrlWithoutItsFinalSlash) {
    EXPECT_EQ(deep_link_base(config::make_config("https://app.lumevarde.com")),
              "https://app.lumevarde.com");
    EXPECT_EQ(deep_link_base(config::make_config("http://127.0.0.1:8080")),
              "http://127.0.0.1:8080");
    auto without_main = config::make_config("https://app.lumevarde.com");
    // With the label changed no main window is left to take a URL from, so the base comes out
    // empty.
    without_main.app.windows.front().label = "other";
    EXPECT_EQ(deep_link_base(without_main), "");
}

// The array is taken whole or not at all: one element that is no URL, or no string, rejects its
// valid neighbours too. An empty array is valid and gives an empty list.
TEST(DeepLinkEventUrls, AcceptsOnlyAnArrayOfUrlStrings) {
    struct Case {
        std::string payload;
        std::optional<std::vector<std::string>> urls;
    };
    const Case cases[] = {
        {R"([])", std::vector<std::string>{}},
        {R"(["lumevarde://x/y"])", std::vector<std::string>{"lumevarde://x/y"}},
        // Serialised by the URL standard: scheme in lower case, the rest of a
        // non-special URL keeps its case.
        {R"(["LUMEVARDE://Projects/X", "lumevarde://x/a b"])",
         std::vector<std::string>{"lumevarde://Projects/X", "lumevarde://x/a%20b"}},
        // A space is not allowed in a host.
        {R"(["lumevarde://a b"])", std::nullopt},
        {R"(["lumevarde://x", "not a url"])", std::nullopt},
        {R"(["lumevarde://x", 5])", std::nullopt},
        {R"("lumevarde://x")", std::nullopt},
        {R"({"url": "lumevarde://x"})", std::nullopt},
        {R"(["lumevarde://x")", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(deep_link_event_urls(c.payload), c.urls) << c.payload;
    }
}

}  // namespace
}  // namespace lv::app
