/*
 * Checks UrlPattern against a shared JSON table of cases and against a few cases written here. For
 * the table, construct and run_exec turn JSON arguments into calls, and expected_component works
 * out pattern texts that a case leaves unsaid. The conformance test compares these with the real
 * pattern and result, one component at a time, using the names in kComponents. The remaining tests
 * cover relative pathnames and patterns matched against whole URLs.
 */
#include "base/url_pattern.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>

#include "base/url.h"
#include "tests/support/paths.h"

namespace lv {
namespace {

using nlohmann::json;

// init_of pairs these names with fields by position, so the order here and there must agree.
const char* const kComponents[] = {"protocol", "username", "password", "hostname",
                                   "port",     "pathname", "search",   "hash"};

// The shared table holds a few strings with lone UTF-16 surrogates, which a
// page cannot send us (URLs and patterns reach the shell as UTF-8) and which
// no UTF-8 string can hold. They are read as U+FFFD and the cases holding them
// are left out.
std::string replace_lone_surrogates(const std::string& text) {
    // The lookahead skips a high surrogate that a low one follows.
    static const std::regex high(
        R"(\\u[dD][89abAB][0-9a-fA-F]{2}(?!\\u[dD][c-fC-F][0-9a-fA-F]{2}))");
    // The first group takes an even run of backslashes before the escape, so that an escaped
    // backslash followed by plain text such as uDC00 is left alone. This regex dialect has no
    // lookbehind, so the group is matched and then written back with $1.
    static const std::regex low(R"(((?:^|[^\\])(?:\\\\)*)\\u[dD][c-fC-F][0-9a-fA-F]{2})");
    // Mark each surrogate of a valid pair first so that the low-surrogate
    // rule leaves them alone.
    static const std::regex pair(
        R"(\\u([dD][89abAB][0-9a-fA-F]{2})\\u([dD][c-fC-F][0-9a-fA-F]{2}))");
    std::string out = std::regex_replace(text, pair, "\\u@$1@\\u@$2@");
    out = std::regex_replace(out, high, "\\uFFFD");
    out = std::regex_replace(out, low, "$1\\uFFFD");
    out = std::regex_replace(out, std::regex(R"(\\u@([0-9a-fA-F]{4})@)"), "\\u$1");
    return out;
}

bool holds_replacement(const json& value) {
    // Searching the dumped text also reaches strings nested in arrays and objects.
    return value.dump().find("\xEF\xBF\xBD") != std::string::npos;
}

UrlPatternInit init_of(const json& object) {
    UrlPatternInit init;
    std::optional<std::string>* fields[] = {&init.protocol, &init.username, &init.password,
                                            &init.hostname, &init.port,     &init.pathname,
                                            &init.search,   &init.hash};
    // A key that is missing leaves its field unset, which is different from a field set to the
    // empty string.
    for (size_t k = 0; k < std::size(kComponents); ++k) {
        if (object.contains(kComponents[k]))
            *fields[k] = object.at(kComponents[k]).get<std::string>();
    }
    if (object.contains("baseURL"))
        init.base_url = object.at("baseURL").get<std::string>();
    return init;
}

// The constructor's arguments as a script would pass them.
Result<UrlPattern> construct(const json& args) {
    // The first argument is a pattern text or an object of components. A second one may be a base
    // URL or an options object; with three, the base comes second and the options third.
    UrlPatternOptions options;
    if (args.empty())
        return UrlPattern::create(UrlPatternInit{});
    const json& first = args[0];
    std::optional<std::string> base;
    if (args.size() >= 2 && args[1].is_string())
        base = args[1].get<std::string>();
    const json* options_arg = nullptr;
    if (args.size() == 2 && args[1].is_object())
        options_arg = &args[1];
    if (args.size() == 3) {
        // Returning an error lets the test treat wrong arguments like any other failed
        // construction, which some cases expect.
        if (!args[1].is_string())
            return fail("the base URL argument must be a string");
        options_arg = &args[2];
    }
    if (options_arg)
        options.ignore_case = options_arg->value("ignoreCase", false);
    if (first.is_string())
        return UrlPattern::create(first.get<std::string>(), base, options);
    // An object carries its base in its own baseURL key, so a separate one is refused.
    if (base)
        return fail("a base URL goes with a pattern text");
    return UrlPattern::create(init_of(first), options);
}

Result<std::optional<UrlPatternResult>> run_exec(const UrlPattern& pattern, const json& inputs) {
    // No inputs at all means matching against an object without components.
    if (inputs.empty())
        return pattern.exec(UrlPatternInit{});
    std::optional<std::string> base;
    if (inputs.size() >= 2)
        base = inputs[1].get<std::string>();
    if (inputs[0].is_string())
        return pattern.exec(inputs[0].get<std::string>(), base);
    return pattern.exec(init_of(inputs[0]), base);
}

// The expected pattern text of a component the case does not spell out, as
// the shared table's own harness derives it.
std::string expected_component(const json& entry, const std::string& component) {
    // value returns a temporary, whose life is extended by binding it to the reference. It need
    // not be an object, hence the check below.
    const json& expected_obj = entry.value("expected_obj", json::object());
    if (expected_obj.is_object() && expected_obj.contains(component))
        return expected_obj.at(component);
    const json& args = entry.at("pattern");
    const json first = args.empty() ? json::object() : args[0];
    std::optional<std::string> base_url;
    if (first.is_object() && first.contains("baseURL"))
        base_url = first.at("baseURL");
    else if (args.size() > 1 && args[1].is_string())
        base_url = args[1];
    static const std::map<std::string, std::vector<std::string>> earlier = {
        {"protocol", {}},
        {"hostname", {"protocol"}},
        {"port", {"protocol", "hostname"}},
        {"username", {}},
        {"password", {}},
        {"pathname", {"protocol", "hostname", "port"}},
        {"search", {"protocol", "hostname", "port", "pathname"}},
        {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
    };
    const json empty = entry.value("exactly_empty_components", json::array());
    if (std::find(empty.begin(), empty.end(), component) != empty.end())
        return "";
    // An empty string given for the component does not settle the answer; the rules below still
    // apply.
    if (first.is_object() && first.contains(component) && first.at(component) != "")
        return first.at(component);
    if (first.is_object()) {
        for (const auto& c : earlier.at(component)) {
            if (first.contains(c))
                return "*";
        }
    }
    // User name and password are never inherited from a base URL, so they fall through to the
    // wildcard.
    if (base_url && component != "username" && component != "password") {
        auto url = Url::parse(*base_url);
        // Without a parsed URL there is nothing to read the components from, so a marker is
        // returned instead.
        if (!url)
            return "?";
        if (component == "protocol")
            return std::string(url->scheme());
        if (component == "hostname")
            return std::string(url->hostname());
        if (component == "port")
            return std::string(url->port());
        if (component == "pathname")
            return std::string(url->pathname());
        // The URL's search starts with "?", which pattern texts leave out: "?q=1" becomes "q=1".
        // The empty case is split off because substr(1) would throw on it. The hash is handled the
        // same way.
        if (component == "search")
            return std::string(url->search().empty() ? "" : url->search().substr(1));
        if (component == "hash")
            return std::string(url->hash().empty() ? "" : url->hash().substr(1));
    }
    return "*";
}

const std::string& pattern_component(const UrlPattern& p, const std::string& c) {
    if (c == "protocol")
        return p.protocol();
    if (c == "username")
        return p.username();
    if (c == "password")
        return p.password();
    if (c == "hostname")
        return p.hostname();
    if (c == "port")
        return p.port();
    if (c == "pathname")
        return p.pathname();
    if (c == "search")
        return p.search();
    // Any other name ends up here, so callers must pass one from kComponents.
    return p.hash();
}

// The reference points into r, which has to outlive its use.
const UrlPatternComponentResult& result_component(const UrlPatternResult& r, const std::string& c) {
    if (c == "protocol")
        return r.protocol;
    if (c == "username")
        return r.username;
    if (c == "password")
        return r.password;
    if (c == "hostname")
        return r.hostname;
    if (c == "port")
        return r.port;
    if (c == "pathname")
        return r.pathname;
    if (c == "search")
        return r.search;
    return r.hash;
}

TEST(UrlPatternConformance, EveryCaseOfTheSharedTablePassesOrIsListedAsExcluded) {
    const auto dir = test::conformance_dir();
    // A missing data directory skips the test, but a directory without the file fails it.
    if (!dir)
        GTEST_SKIP() << "no shared conformance data";
    std::ifstream file(*dir + "/urlpatterntestdata.json");
    ASSERT_TRUE(file) << "cannot read urlpatterntestdata.json";
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    // The replacement works on the raw text because the JSON parser throws on a lone surrogate.
    const auto table = json::parse(replace_lone_surrogates(text));
    int passed = 0, excluded = 0, index = -1;
    for (const auto& entry : table) {
        ++index;
        SCOPED_TRACE(testing::Message() << "case " << index << ": " << entry.dump());
        if (holds_replacement(entry.at("pattern")) ||
            holds_replacement(entry.value("inputs", json::array()))) {
            ++excluded;  // a lone surrogate (see replace_lone_surrogates)
            continue;
        }
        // Passing expectations add no parts to the test result, so an unchanged count after the
        // case means that it passed.
        const int failures_before =
            testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        auto pattern = construct(entry.at("pattern"));
        // A case without expected_obj gives null here, which is not equal to "error".
        if (entry.value("expected_obj", json()) == "error") {
            EXPECT_FALSE(pattern) << "constructed";
        } else if (!pattern) {
            ADD_FAILURE() << "construction failed: " << pattern.error().message;
        } else {
            for (const std::string component : kComponents) {
                EXPECT_EQ(pattern_component(*pattern, component),
                          expected_component(entry, component))
                    << component;
            }
            const json inputs = entry.value("inputs", json::array());
            const json& expected = entry.value("expected_match", json());
            auto result = run_exec(*pattern, inputs);
            if (result) {
                // test() says what exec() found.
                auto test = inputs.empty() ? pattern->test(UrlPatternInit{})
                            : inputs[0].is_string()
                                ? pattern->test(inputs[0].get<std::string>(),
                                                inputs.size() > 1
                                                    ? std::optional(inputs[1].get<std::string>())
                                                    : std::nullopt)
                                : pattern->test(init_of(inputs[0]));
                ASSERT_TRUE(test);
                EXPECT_EQ(*test, result->has_value());
            }
            // There are three expected outcomes: "error" means that exec itself must fail, null or
            // a missing entry means no match, and an object describes the match.
            if (expected == "error") {
                EXPECT_FALSE(result) << "matched without an error";
            } else if (!result) {
                ADD_FAILURE() << "exec failed: " << result.error().message;
            } else if (expected.is_null()) {
                EXPECT_FALSE(result->has_value()) << "matched";
            } else if (!result->has_value()) {
                ADD_FAILURE() << "did not match";
            } else {
                const json empty = entry.value("exactly_empty_components", json::array());
                for (const std::string component : kComponents) {
                    json want = expected.value(component, json());
                    // A component that is not mentioned is expected to be empty. A wildcard
                    // matching empty input still captures "" as group 0, whereas a component
                    // listed as exactly empty has no groups.
                    if (want.is_null()) {
                        want = {{"input", ""}, {"groups", json::object()}};
                        if (std::find(empty.begin(), empty.end(), component) == empty.end())
                            want["groups"]["0"] = "";
                    }
                    const auto& got = result_component(**result, component);
                    EXPECT_EQ(got.input, want.at("input")) << component;
                    // Maps make the comparison independent of group order, and a group that took
                    // no part becomes null, as in the table.
                    std::map<std::string, json> got_groups, want_groups;
                    for (const auto& [name, value] : got.groups)
                        got_groups[name] = value ? json(*value) : json();
                    for (const auto& [name, value] : want.at("groups").items())
                        want_groups[name] = value;
                    EXPECT_EQ(json(got_groups), json(want_groups)) << component;
                }
            }
        }
        const int failures_after =
            testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        if (failures_after == failures_before)
            ++passed;
    }
    // The index starts at -1 and also advances for excluded cases, so index + 1 is the size of the
    // table.
    std::printf("URL pattern conformance: %d passed, %d excluded, of %d\n", passed, excluded,
                index + 1);
    // Without a lower bound, an empty or shortened table would pass unnoticed.
    EXPECT_GT(passed, 300);
    // Only the cases with lone surrogates are left out.
    EXPECT_LE(excluded, 10);
}

TEST(UrlPattern, RelativePathnamesThatClimbAboveThemselvesBecomeEmpty) {
    // "a/.." resolves to nothing; so do the dot segments that follow it.
    for (const char* pathname : {"a/..", "-/..", "a/../..", "\xF3/.\t."}) {
        SCOPED_TRACE(pathname);
        UrlPatternInit input;
        input.pathname = pathname;
        // Only the pathname is given, so the other components accept anything and the match
        // depends on the pathname being empty.
        const auto pattern = UrlPattern::create(UrlPatternInit{.pathname = ""});
        ASSERT_TRUE(pattern);
        const auto matched = pattern->exec(input);
        ASSERT_TRUE(matched);
        ASSERT_TRUE(matched->has_value());
        EXPECT_EQ((*matched)->pathname.input, "");
    }
}

TEST(UrlPattern, GrantPatternsMatchWholeUrls) {
    auto pattern = UrlPattern::create("https://app.example.com/app/*");
    ASSERT_TRUE(pattern) << pattern.error().message;
    // An empty port stands for the default one: :443 is dropped from an https URL and matches,
    // while :8443 stays and does not. The components after the pathname were not written, so
    // search is a wildcard.
    EXPECT_EQ(pattern->port(), "");
    EXPECT_EQ(pattern->search(), "*");
    // Each component has to match in full, so a longer host name that merely starts with the right
    // one is refused. The slash before the wildcard is required, which rules out /application. The
    // last path is over a million characters long and must still match.
    const std::pair<std::string, bool> cases[] = {
        {"https://app.example.com/app/", true},
        {"https://app.example.com/app/a/b?x=1#y", true},
        {"https://APP.example.com:443/app/", true},
        {"https://app.example.com:8443/app/", false},
        {"https://app.example.com/application", false},
        {"https://app.example.com.evil.example/app/", false},
        {"https://user@app.example.com/app/", true},  // username is a wildcard too
        {"http://app.example.com/app/", false},
        {"https://app.example.com/app/" + std::string(1 << 20, 'a'), true},
    };
    for (const auto& [url, expected] : cases) {
        // The trace is cut to 80 characters so that the very long URL does not flood the output.
        SCOPED_TRACE(url.substr(0, 80));
        const auto matched = pattern->test(url);
        ASSERT_TRUE(matched);
        EXPECT_EQ(*matched, expected);
    }
    EXPECT_FALSE(UrlPattern::create("/app/*")) << "relative, without a base";
    // The group is never closed, so construction has to fail.
    EXPECT_FALSE(UrlPattern::create("https://x/(a"));
}

}  // namespace
}  // namespace lv
