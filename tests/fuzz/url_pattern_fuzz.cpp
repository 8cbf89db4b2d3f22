// Compiles arbitrary bytes as a URL pattern (as text against a fixed base, and
// as the pathname of a pattern given by parts) and as a regular expression,
// and matches what compiles against URLs taken from the same input. Checks
// that test() and exec() agree and that every group value lies within its
// component's input. (A pattern's normalised text need not compile again: the
// hostname "\\[" normalises to "[", which alone is no IPv6 pattern.)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/regexp.h"
#include "base/url_pattern.h"

namespace {

[[noreturn]] void fault(const char* what, std::string_view detail) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

void check_component(const lv::UrlPatternComponentResult& component) {
    for (const auto& [name, value] : component.groups) {
        if (value && component.input.find(*value) == std::string::npos)
            fault("group value outside its input", *value);
    }
}

void match(const lv::UrlPattern& pattern, const lv::UrlPattern::Input& input) {
    const auto result = pattern.exec(input);
    const auto test = pattern.test(input);
    if (result.has_value() != test.has_value())
        fault("exec and test disagree on failing", pattern.pathname());
    if (!result)
        return;
    if (result->has_value() != *test)
        fault("exec and test disagree", pattern.pathname());
    if (const auto& r = *result) {
        for (const auto* c : {&r->protocol, &r->username, &r->password, &r->hostname, &r->port,
                              &r->pathname, &r->search, &r->hash}) {
            check_component(*c);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // "pattern\nurl": the URL defaults to one that most patterns can reach.
    const size_t newline = input.find('\n');
    const std::string_view text = input.substr(0, newline);
    const std::string url = newline == std::string_view::npos
                                ? "https://user:pw@example.com:8080/a/b/c?q=1#f"
                                : std::string(input.substr(newline + 1));
    if (auto pattern = lv::UrlPattern::create(text, "https://example.com/base/")) {
        match(*pattern, url);
    }
    lv::UrlPatternInit init;
    init.pathname = std::string(text);
    if (auto pattern = lv::UrlPattern::create(init, {.ignore_case = true})) {
        lv::UrlPatternInit parts;
        parts.pathname = url;
        match(*pattern, parts);
    }
    if (auto regexp = lv::Regexp::compile(text)) {
        if (const auto found = regexp->exec(url)) {
            if (found->size() != regexp->group_count() + 1)
                fault("wrong number of captures", text);
        }
    }
    return 0;
}
