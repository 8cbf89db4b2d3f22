#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "base/url.h"
#include "tests/support/paths.h"

namespace lv {
namespace {

// Cases of the shared table that we knowingly fail. Only IDNA corner cases in
// which libidn2 departs from UTS 46 as browsers apply it may go here; each
// line says why.
const std::set<std::string> known_idna_differences = {};

TEST(UrlConformance, EveryCaseOfTheSharedTablePasses) {
    const auto dir = test::conformance_dir();
    if (!dir)
        GTEST_SKIP() << "no shared conformance data";
    std::ifstream file(*dir + "/urltestdata.json");
    ASSERT_TRUE(file) << "cannot read urltestdata.json";
    const auto table = nlohmann::json::parse(file);
    int checked = 0, skipped = 0;
    for (const auto& entry : table) {
        if (!entry.is_object())
            continue;  // comments
        const std::string input = entry.at("input");
        if (known_idna_differences.contains(input)) {
            ++skipped;
            continue;
        }
        ++checked;
        SCOPED_TRACE(testing::Message() << "input: " << input << "  base: " << entry.at("base"));
        std::optional<Url> base;
        if (!entry.at("base").is_null()) {
            auto parsed = Url::parse(std::string(entry.at("base")));
            ASSERT_TRUE(parsed) << parsed.error().message;
            base = std::move(*parsed);
        }
        const auto url = Url::parse(input, base ? &*base : nullptr);
        if (entry.value("failure", false)) {
            EXPECT_FALSE(url) << "parsed as " << url->href();
            continue;
        }
        if (!url) {
            ADD_FAILURE() << "failed: " << url.error().message << "; expected " << entry.at("href");
            continue;
        }
        EXPECT_EQ(url->href(), entry.at("href"));
        EXPECT_EQ(url->protocol(), entry.at("protocol"));
        EXPECT_EQ(url->username(), entry.at("username"));
        EXPECT_EQ(url->password(), entry.at("password"));
        EXPECT_EQ(url->host(), entry.at("host"));
        EXPECT_EQ(url->hostname(), entry.at("hostname"));
        EXPECT_EQ(url->port(), entry.at("port"));
        EXPECT_EQ(url->pathname(), entry.at("pathname"));
        EXPECT_EQ(url->search(), entry.at("search"));
        EXPECT_EQ(url->hash(), entry.at("hash"));
        if (entry.contains("origin")) {
            EXPECT_EQ(url->origin(), entry.at("origin"));
        }
        // The serialisation parses back to itself.
        const auto again = Url::parse(url->href());
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_EQ(again->href(), url->href());
    }
    EXPECT_GT(checked, 800);
    EXPECT_EQ(skipped, static_cast<int>(known_idna_differences.size()));
}

}  // namespace
}  // namespace lv
