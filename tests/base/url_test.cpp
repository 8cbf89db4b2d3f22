#include "base/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>

#include "base/percent_encoding.h"
#include "tests/support/paths.h"

namespace lv {
namespace {

// Inputs of the shared table that we knowingly fail, with the reason on each
// line. None are needed at present.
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

struct Parts {
    std::string href, protocol, host, pathname, search, hash;
};

void expect_parts(std::string_view input, const Parts& want) {
    SCOPED_TRACE(input);
    const auto url = Url::parse(input);
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(url->href(), want.href);
    EXPECT_EQ(url->protocol(), want.protocol);
    EXPECT_EQ(url->host(), want.host);
    EXPECT_EQ(url->pathname(), want.pathname);
    EXPECT_EQ(url->search(), want.search);
    EXPECT_EQ(url->hash(), want.hash);
}

TEST(Url, DeepLinksLowerTheSchemeAndKeepTheCaseOfHostAndPath) {
    expect_parts("LUMEVARDE://Projects/42?x=Y#Z",
                 {"lumevarde://Projects/42?x=Y#Z", "lumevarde:", "Projects", "/42", "?x=Y", "#Z"});
    expect_parts("lumevarde://projects/42",
                 {"lumevarde://projects/42", "lumevarde:", "projects", "/42", "", ""});
    expect_parts("LumeVarde:Projects/42",
                 {"lumevarde:Projects/42", "lumevarde:", "", "Projects/42", "", ""});
    expect_parts("ipc://localhost/plugin%3Aevent%7Clisten",
                 {"ipc://localhost/plugin%3Aevent%7Clisten", "ipc:", "localhost",
                  "/plugin%3Aevent%7Clisten", "", ""});
    expect_parts("SHELL://LocalHost/Index.html",
                 {"shell://LocalHost/Index.html", "shell:", "LocalHost", "/Index.html", "", ""});
    // A non-special host is opaque: no IDNA, no IPv4 reading, escapes kept.
    expect_parts(
        "lumevarde://%C3%A9t\xC3\xA9/0x7f.1",
        {"lumevarde://%C3%A9t%C3%A9/0x7f.1", "lumevarde:", "%C3%A9t%C3%A9", "/0x7f.1", "", ""});
    const auto url = Url::parse("lumevarde://Projects/42");
    ASSERT_TRUE(url);
    EXPECT_FALSE(url->is_special());
    EXPECT_EQ(url->host_kind(), HostKind::Opaque);
    EXPECT_EQ(url->origin(), "null");
}

TEST(Url, UpdateEndpointTemplateKeepsItsPlaceholdersEncodedInThePath) {
    const auto url = Url::parse(
        "https://example.com/api/desktop/updates/{{target}}/{{arch}}/"
        "{{current_version}}?v={{arch}}");
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(
        url->pathname(),
        "/api/desktop/updates/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D");
    // The query set leaves braces alone.
    EXPECT_EQ(url->search(), "?v={{arch}}");
    // The serialisation is itself a fixed point, so a template parsed once
    // can be substituted as text and parsed again.
    std::string text(url->href());
    const std::string placeholder = "%7B%7Bcurrent_version%7D%7D";
    text.replace(text.find(placeholder), placeholder.size(),
                 percent_encode_version_text("1.0.0+7"));
    const auto substituted = Url::parse(text);
    ASSERT_TRUE(substituted);
    EXPECT_TRUE(substituted->pathname().ends_with("/1.0.0%2B7"));
}

TEST(Url, FailuresCarryAReadableMessage) {
    struct Case {
        std::string input, base, message;
    };
    const Case cases[] = {
        {"", "", "invalid URL: relative URL without a base"},
        {"/projects/42", "", "invalid URL: relative URL without a base"},
        {"x", "mailto:someone@example.com",
         "invalid URL: relative URL with a cannot-be-a-base base"},
        {"http://", "", "invalid URL: empty host"},
        {"https://user@/x", "", "invalid URL: empty host"},
        {"http://example.com:65536/", "", "invalid URL: invalid port number"},
        {"http://example.com:8o/", "", "invalid URL: invalid port number"},
        {"http://example.com:99999999999999999999999/", "", "invalid URL: invalid port number"},
        {"http://1.2.3.256/", "", "invalid URL: invalid IPv4 address"},
        {"http://foo.0x/", "", "invalid URL: invalid IPv4 address"},
        {"http://[::1/", "", "invalid URL: invalid IPv6 address"},
        {"http://[1:2:3:4:5:6:7:8:9]/", "", "invalid URL: invalid IPv6 address"},
        {"http://exa mple.com/", "", "invalid URL: invalid domain character"},
        {"http://a%25b/", "", "invalid URL: invalid domain character"},
        {"lumevarde://a b/", "", "invalid URL: invalid host character"},
        {"http://\xEF\xB7\x90/", "", "invalid URL: invalid international domain name"},
        {"http://%FF/", "", "invalid URL: invalid international domain name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = c.base.empty() ? Url::parse(c.input) : Url::parse(c.input, c.base);
        ASSERT_FALSE(url) << url->href();
        EXPECT_EQ(url.error().message, c.message);
    }
}

TEST(Url, ComponentsDistinguishAbsentFromEmpty) {
    const auto empty = Url::parse("https://h/p?#");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->query(), std::optional<std::string_view>(""));
    EXPECT_EQ(empty->fragment(), std::optional<std::string_view>(""));
    EXPECT_EQ(empty->search(), "");
    EXPECT_EQ(empty->hash(), "");
    EXPECT_EQ(empty->href_without_fragment(), "https://h/p?");

    const auto absent = Url::parse("https://h/p");
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->query(), std::nullopt);
    EXPECT_EQ(absent->fragment(), std::nullopt);
    EXPECT_EQ(absent->port_number(), std::nullopt);

    const auto full = Url::parse("HTTPS://Us%65r:p%40ss@EXAMPLE.com:8443/a/../b?q=1#top");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->href(), "https://Us%65r:p%40ss@example.com:8443/b?q=1#top");
    EXPECT_EQ(full->scheme(), "https");
    EXPECT_EQ(full->username(), "Us%65r");
    EXPECT_EQ(full->password(), "p%40ss");
    EXPECT_EQ(full->hostname(), "example.com");
    EXPECT_EQ(full->port(), "8443");
    EXPECT_EQ(full->port_number(), 8443);
    EXPECT_EQ(full->origin(), "https://example.com:8443");
    EXPECT_EQ(full->query(), "q=1");
    EXPECT_EQ(full->fragment(), "top");
    EXPECT_EQ(full->href_without_fragment(), "https://Us%65r:p%40ss@example.com:8443/b?q=1");
}

TEST(Url, HostsOfEveryKind) {
    struct Case {
        std::string input, hostname;
        HostKind kind;
    };
    const Case cases[] = {
        {"http://Example.COM./", "example.com.", HostKind::Domain},
        {"http://0x7F.1/", "127.0.0.1", HostKind::Ipv4},
        {"http://0300.0250.1/", "192.168.0.1", HostKind::Ipv4},
        {"http://4294967295/", "255.255.255.255", HostKind::Ipv4},
        {"http://[0:0:0:0:0:FFFF:7f00:1]/", "[::ffff:7f00:1]", HostKind::Ipv6},
        {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]", HostKind::Ipv6},
        {"http://[::1.2.3.4]/", "[::102:304]", HostKind::Ipv6},
        {"sc://Opaque%41/", "Opaque%41", HostKind::Opaque},
        {"sc:///x", "", HostKind::Empty},
        {"file://LOCALHOST/x", "", HostKind::Empty},
        {"sc:x", "", HostKind::None},
        {"http://\xE2\x98\x83.net/", "xn--n3h.net", HostKind::Domain},
        {"http://fa\xC3\x9F.de/", "xn--fa-hia.de", HostKind::Domain},
        {"http://\xC3\x89xample\xE3\x80\x82"
         "com/",
         "xn--xample-9ua.com", HostKind::Domain},
        {"http://%E2%98%83/", "xn--n3h", HostKind::Domain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = Url::parse(c.input);
        ASSERT_TRUE(url) << url.error().message;
        EXPECT_EQ(url->hostname(), c.hostname);
        EXPECT_EQ(url->host_kind(), c.kind);
    }
}

TEST(Url, LongInternationalNamesHaveNoTotalLengthLimit) {
    std::string input = "https://";
    for (int i = 0; i < 40; ++i)
        input += "\xC3\xA9t\xC3\xA9.";
    input += "example/";
    const auto url = Url::parse(input);
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_GT(url->hostname().size(), 255u);
    EXPECT_TRUE(url->hostname().starts_with("xn--t-9fab.xn--t-9fab."));
}

TEST(Url, RelativeReferencesResolveAgainstTheBase) {
    const auto base = Url::parse("https://user:pw@example.com:8080/a/b/c?q#f");
    ASSERT_TRUE(base);
    struct Case {
        std::string input, href;
    };
    const Case cases[] = {
        {"", "https://user:pw@example.com:8080/a/b/c?q"},
        {"#g", "https://user:pw@example.com:8080/a/b/c?q#g"},
        {"?x", "https://user:pw@example.com:8080/a/b/c?x"},
        {"d", "https://user:pw@example.com:8080/a/b/d"},
        {"../../../../d", "https://user:pw@example.com:8080/d"},
        {"/d", "https://user:pw@example.com:8080/d"},
        {"\\\\other/d", "https://other/d"},
        {"//other:443/d", "https://other/d"},
        {"lumevarde://x", "lumevarde://x"},
    };
    for (const auto& c : cases) {
        const auto url = Url::parse(c.input, &*base);
        ASSERT_TRUE(url) << c.input << ": " << url.error().message;
        EXPECT_EQ(url->href(), c.href) << c.input;
    }
    EXPECT_FALSE(Url::parse("x", "not a url"));
    EXPECT_EQ(Url::parse("../y", "lumevarde://Projects/42/x")->href(), "lumevarde://Projects/y");
}

TEST(Url, OddInputIsCleanedAsTheStandardSays) {
    struct Case {
        std::string input, href;
    };
    const Case cases[] = {
        {std::string("\0 \x1f https://h/\x01 \x7f", 17), "https://h/%01%20%7F"},
        {"ht\ttp\ns://h\r/p\tq", "https://h/pq"},
        {"https://h/\xFF\xC3?\xFE#\xFD", "https://h/%EF%BF%BD%EF%BF%BD?%EF%BF%BD#%EF%BF%BD"},
        {std::string("https://h/a\0b", 13), "https://h/a%00b"},
        {"sc:opaque  ?q", "sc:opaque %20?q"},
        {"sc:/.//p", "sc:/.//p"},
    };
    for (const auto& c : cases) {
        const auto url = Url::parse(c.input);
        ASSERT_TRUE(url) << url.error().message;
        EXPECT_EQ(url->href(), c.href);
    }
}

TEST(Url, LargeInputsStayLinear) {
    // Long paths, long runs of "..", a large data: URL and thousands of "@"
    // parse in one pass each.
    std::string path = "https://h";
    for (int i = 0; i < 100000; ++i)
        path += "/segment";
    auto url = Url::parse(path);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->pathname().size(), 800000u);

    std::string dots = "https://h/x";
    for (int i = 0; i < 300000; ++i)
        dots += "/..";
    url = Url::parse(dots);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "https://h/");

    url = Url::parse("data:image/png;base64," + std::string(1 << 20, 'A') + "#f");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->pathname().size(), 17u + (1u << 20));

    url = Url::parse("https://" + std::string(300000, '@') + "h/");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->username().size(), 3u * (300000 - 1));
}

TEST(UrlConformance, EveryDomainToAsciiCaseOfTheSharedTablePasses) {
    const auto dir = test::conformance_dir();
    if (!dir)
        GTEST_SKIP() << "no shared conformance data";
    std::ifstream file(*dir + "/toascii.json");
    ASSERT_TRUE(file) << "cannot read toascii.json";
    const auto table = nlohmann::json::parse(file);
    int checked = 0;
    for (const auto& entry : table) {
        if (!entry.is_object())
            continue;  // comments
        ++checked;
        const std::string input = entry.at("input");
        SCOPED_TRACE(testing::Message() << "input: " << input);
        // The host of https://<input>/x, as the table defines it.
        const auto url = Url::parse("https://" + input + "/x");
        if (entry.at("output").is_null()) {
            EXPECT_FALSE(url) << "parsed as " << url->hostname();
            continue;
        }
        if (!url) {
            ADD_FAILURE() << url.error().message << "; expected " << entry.at("output");
            continue;
        }
        EXPECT_EQ(url->hostname(), entry.at("output"));
        EXPECT_EQ(url->pathname(), "/x");
    }
    EXPECT_GT(checked, 80);
}

TEST(Url, NamesFollowNonTransitionalUts46WithoutHyphenOrLengthChecks) {
    struct Case {
        std::string host;
        std::optional<std::string> ascii;  // nothing: the parse fails
    };
    const std::vector<Case> cases = {
        {"\xE1\xBA\x9E.com", "xn--zca.com"},  // capital sharp s maps to sharp s, kept
        {"fa\xC3\x9F.de", "xn--fa-hia.de"},
        {"a\xE2\x80\xA0--", "xn--a---kp0a"},  // hyphens where IDNA2008 objects
        {"-\xE2\x80\xA0", "xn----xhn"},
        {std::string(64, 'a') + "\xC3\xA9.com", "xn--" + std::string(64, 'a') + "-3vf.com"},
        {"look\xE1\xA0\x8Eout.net", "lookout.net"},   // U+180E is ignored
        {"\xE2\x98\x83.example", "xn--n3h.example"},  // a symbol UTS 46 allows
        {"M\xC3\x9CNCHEN.example", "xn--mnchen-3ya.example"},
        {"xn--mnchen-3ya.example", "xn--mnchen-3ya.example"},
        {"XN--MNCHEN-3YA.example", "xn--mnchen-3ya.example"},
        {"xn--a.example", "xn--a.example"},        // ASCII is only lower-cased
        {"xn--a.\xC3\xA9", std::nullopt},          // otherwise Punycode must be valid
        {"xn--ls8h.example", "xn--ls8h.example"},  // emoji
        {"a\xE2\x80\x8C"
         "b.example",
         std::nullopt},                 // ZWNJ outside its context
        {"\xD7\x90.1a", std::nullopt},  // bidi rule broken by "1a"
        {"\xD7\x90\xD7\x91.example", "xn--4dbc.example"},
        {"\xEF\xBF\xBD.example", std::nullopt},  // U+FFFD is disallowed
        {"a\xC3.example", std::nullopt},         // invalid UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const auto url = Url::parse("https://" + c.host + "/");
        if (!c.ascii) {
            EXPECT_FALSE(url) << "parsed as " << url->hostname();
            continue;
        }
        ASSERT_TRUE(url) << url.error().message;
        EXPECT_EQ(url->hostname(), *c.ascii);
    }
}

}  // namespace
}  // namespace lv
