// URL parsing throughput of lv::Url beside the two parsers a C++ developer on
// this machine would otherwise reach for, GLib's g_uri_parse and libcurl's
// curl_url_set, measured in the same run on the same inputs. Also counts how
// many cases of the URL Standard's conformance table each one gets right.
//
//   url_bench [conformance-dir]   (default: $LV_CONFORMANCE_DIR, then
//                                  ../shared/conformance beside the sources)
#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/url.h"

namespace {

struct Case {
    std::string input;
    std::optional<std::string> base;
    std::optional<std::string> href;  // nothing: the parse must fail
};

// What a program typically parses: web URLs with queries, our own schemes, an
// IPv6 host, an IPv4 host, a long path, a file URL.
const std::vector<std::string> typical_urls = {
    "https://www.example.com/search?q=url+parser&lang=en&page=2",
    "https://app.lumevarde.com/api/desktop/updates/linux/x86_64/0.1.0",
    "lumevarde://projects/42?tab=files#readme",
    "ipc://localhost/plugin%3Aevent%7Clisten",
    "shell://localhost/index.html",
    "http://[2001:db8::8a2e:370:7334]:8080/status",
    "https://user:secret@example.org:8443/srv/data/archive/2024/12/31/reports/quarterly/"
    "finance/summary/v2/final/report-final-really-final.tar.gz?download=1",
    "https://cdn.example.net/assets/js/vendor/framework/runtime/app.bundle.min.js?v=3.14.159",
    "http://192.168.1.1/admin/settings",
    "file:///home/user/Documents/report.pdf",
    "wss://socket.example.com/chat?room=general&token=abc123",
};

// Names outside ASCII go through IDNA (UTS 46 mapping, normalisation, bidi
// and joiner checks, Punycode), which costs more than the rest of the parse.
const std::vector<std::string> latin_names = {
    "https://m\xC3\xBCnchen.example/stra\xC3\x9F"
    "e",
    "https://caf\xC3\xA9.example/menu",
    "https://\xC3\x86r\xC3\xB8.example/",
};
const std::vector<std::string> other_script_names = {
    "https://\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88/",
    "https://\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.example/",
};

std::vector<Case> load_conformance(const std::string& dir) {
    std::vector<Case> cases;
    std::ifstream file(dir + "/urltestdata.json");
    if (!file)
        return cases;
    for (const auto& entry : nlohmann::json::parse(file)) {
        if (!entry.is_object())
            continue;
        Case c;
        c.input = entry.at("input");
        if (!entry.at("base").is_null())
            c.base = entry.at("base");
        if (!entry.value("failure", false))
            c.href = entry.at("href");
        cases.push_back(std::move(c));
    }
    return cases;
}

// One parser under test: parses `input` against `base` (an opaque handle made
// by `make_base`) and returns the serialisation, or nothing on failure.
struct Parser {
    const char* name;
    std::function<void*(const std::string&)> make_base;  // nullptr when the base does not parse
    std::function<void(void*)> free_base;
    // Full parse with serialisation, for the conformance count.
    std::function<std::optional<std::string>(const std::string&, void*)> parse_to_text;
    // Parse only, as a program would before reading components; returns
    // whether it parsed.
    std::function<bool(const std::string&, void*)> parse;
};

Parser lv_parser() {
    return {
        "lv::Url",
        [](const std::string& base) -> void* {
            auto url = lv::Url::parse(base);
            return url ? new lv::Url(std::move(*url)) : nullptr;
        },
        [](void* base) { delete static_cast<lv::Url*>(base); },
        [](const std::string& input, void* base) -> std::optional<std::string> {
            auto url = lv::Url::parse(input, static_cast<lv::Url*>(base));
            if (!url)
                return std::nullopt;
            return std::string(url->href());
        },
        [](const std::string& input, void* base) {
            return lv::Url::parse(input, static_cast<lv::Url*>(base)).has_value();
        },
    };
}

// GLib with the flags that give it the most conformance matches: relaxed
// parsing, components kept encoded, scheme-based normalisation.
constexpr auto glib_flags = static_cast<GUriFlags>(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED |
                                                   G_URI_FLAGS_SCHEME_NORMALIZE);

GUri* glib_parse(const std::string& input, void* base) {
    return base ? g_uri_parse_relative(static_cast<GUri*>(base), input.c_str(), glib_flags, nullptr)
                : g_uri_parse(input.c_str(), glib_flags, nullptr);
}

Parser glib_parser() {
    return {
        "GLib g_uri_parse",
        [](const std::string& base) -> void* {
            return g_uri_parse(base.c_str(), glib_flags, nullptr);
        },
        [](void* base) { g_uri_unref(static_cast<GUri*>(base)); },
        [](const std::string& input, void* base) -> std::optional<std::string> {
            GUri* uri = glib_parse(input, base);
            if (!uri)
                return std::nullopt;
            char* text = g_uri_to_string(uri);  // NULL for some URIs it parsed
            std::optional<std::string> result;
            if (text)
                result = text;
            g_free(text);
            g_uri_unref(uri);
            return result;
        },
        [](const std::string& input, void* base) {
            GUri* uri = glib_parse(input, base);
            if (!uri)
                return false;
            g_uri_unref(uri);
            return true;
        },
    };
}

// libcurl resolves a relative URL against the URL already held by the handle,
// so a parse against a base starts from a copy of the base's handle.
constexpr unsigned curl_flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;

CURLU* curl_parse(const std::string& input, void* base) {
    CURLU* handle = base ? curl_url_dup(static_cast<CURLU*>(base)) : curl_url();
    if (curl_url_set(handle, CURLUPART_URL, input.c_str(), curl_flags) != CURLUE_OK) {
        curl_url_cleanup(handle);
        return nullptr;
    }
    return handle;
}

Parser curl_parser() {
    return {
        "libcurl curl_url_set",
        [](const std::string& base) -> void* { return curl_parse(base, nullptr); },
        [](void* base) { curl_url_cleanup(static_cast<CURLU*>(base)); },
        [](const std::string& input, void* base) -> std::optional<std::string> {
            CURLU* handle = curl_parse(input, base);
            if (!handle)
                return std::nullopt;
            char* text = nullptr;
            std::optional<std::string> result;
            if (curl_url_get(handle, CURLUPART_URL, &text, CURLU_PUNYCODE) == CURLUE_OK)
                result = text;
            curl_free(text);
            curl_url_cleanup(handle);
            return result;
        },
        [](const std::string& input, void* base) {
            CURLU* handle = curl_parse(input, base);
            curl_url_cleanup(handle);
            return handle != nullptr;
        },
    };
}

// Inputs with their bases already parsed by the parser under test. Cases whose
// base the parser cannot parse are left out of its timing and count as wrong.
struct Prepared {
    std::vector<std::pair<const std::string*, void*>> items;
    std::vector<void*> bases;
};

Prepared prepare(const Parser& parser, const std::vector<Case>& cases) {
    Prepared prepared;
    for (const auto& c : cases) {
        void* base = nullptr;
        if (c.base) {
            base = parser.make_base(*c.base);
            if (!base)
                continue;
            prepared.bases.push_back(base);
        }
        prepared.items.emplace_back(&c.input, base);
    }
    return prepared;
}

void release(const Parser& parser, Prepared& prepared) {
    for (void* base : prepared.bases)
        parser.free_base(base);
}

int conformance_score(const Parser& parser, const std::vector<Case>& cases) {
    int right = 0;
    for (const auto& c : cases) {
        void* base = nullptr;
        if (c.base) {
            base = parser.make_base(*c.base);
            if (!base)
                continue;
        }
        const auto text = parser.parse_to_text(c.input, base);
        if (base)
            parser.free_base(base);
        if (c.href ? (text && *text == *c.href) : !text)
            ++right;
    }
    return right;
}

// URLs per second of one timed round over all prepared inputs, repeated
// enough to be well above timer resolution.
double throughput(const Parser& parser, const Prepared& prepared, int repeats) {
    size_t parsed = 0, count = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < repeats; ++r) {
        for (const auto& [input, base] : prepared.items) {
            parsed += parser.parse(*input, base);
            ++count;
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (parsed > count)
        std::abort();  // keeps the loop from being optimised away
    return static_cast<double>(count) / elapsed.count();
}

std::string conformance_dir(int argc, char** argv) {
    if (argc > 1)
        return argv[1];
    if (const char* dir = std::getenv("LV_CONFORMANCE_DIR"))
        return dir;
#ifdef LV_SOURCE_DIR
    return std::string(LV_SOURCE_DIR) + "/../shared/conformance";
#else
    return "../shared/conformance";
#endif
}

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // GLib reports some of the odd conformance inputs as critical warnings.
    g_log_set_handler(
        "GLib", G_LOG_LEVEL_CRITICAL, [](const char*, GLogLevelFlags, const char*, void*) {},
        nullptr);
    const auto conformance = load_conformance(conformance_dir(argc, argv));
    const auto as_cases = [](const std::vector<std::string>& urls) {
        std::vector<Case> cases;
        for (const auto& url : urls)
            cases.push_back({url, std::nullopt, std::nullopt});
        return cases;
    };
    struct Set {
        const char* name;  // at most 19 characters
        std::vector<Case> cases;
        int repeats;
    };
    const Set sets[] = {
        {"typical URLs", as_cases(typical_urls), 20000},
        {"Latin-1 names", as_cases(latin_names), 30000},
        {"other-script names", as_cases(other_script_names), 5000},
        {"conformance inputs", conformance, 200},
    };
    constexpr int set_count = std::size(sets);
    const Parser parsers[] = {lv_parser(), glib_parser(), curl_parser()};
    // Rounds alternate between the parsers so that a change in machine load
    // hits all of them alike; each keeps its best round.
    double rate[set_count][3] = {};
    for (int set = 0; set < set_count; ++set) {
        if (sets[set].cases.empty())
            continue;
        Prepared prepared[3];
        for (int i = 0; i < 3; ++i)
            prepared[i] = prepare(parsers[i], sets[set].cases);
        for (int round = 0; round < 7; ++round) {
            for (int i = 0; i < 3; ++i) {
                rate[set][i] =
                    std::max(rate[set][i], throughput(parsers[i], prepared[i], sets[set].repeats));
            }
        }
        for (int i = 0; i < 3; ++i)
            release(parsers[i], prepared[i]);
    }

    std::printf("URL parsing: URLs per second, best of 7 rounds\n\n%-24s", "");
    for (const auto& set : sets)
        std::printf(" %19s", set.name);
    for (int i = 0; i < 3; ++i) {
        std::printf("\n%-24s", parsers[i].name);
        for (int set = 0; set < set_count; ++set)
            std::printf(" %19.0f", rate[set][i]);
    }
    std::printf("\n\nratio lv::Url / other:");
    for (int i = 1; i < 3; ++i) {
        std::printf("\n%-24s", parsers[i].name);
        for (int set = 0; set < set_count; ++set) {
            std::printf(" %18.2fx", rate[set][i] > 0 ? rate[set][0] / rate[set][i] : 0.0);
        }
    }
    std::printf("\n\nconformance cases right (href, or failure where one is expected), of %zu:\n",
                conformance.size());
    for (const auto& parser : parsers) {
        std::printf("%-24s %d\n", parser.name, conformance_score(parser, conformance));
    }
    if (conformance.empty())
        std::printf("(no conformance data found)\n");
    curl_global_cleanup();
    return 0;
}
