// Parses arbitrary bytes as a URL, alone and against a fixed base, and checks
// that what comes out is consistent: the serialisation is made of the
// components, parses back to itself, and serves as a base in turn.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url.h"

namespace {

[[noreturn]] void fault(const char* what, std::string_view href) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(href.size()), href.data());
    std::abort();
}

const lv::Url& fixed_base() {
    static const lv::Url base = *lv::Url::parse("https://user:pass@example.com:8080/a/b/c?q=1#f");
    return base;
}

void check(const lv::Url& url) {
    std::string rebuilt(url.protocol());
    if (url.has_host()) {
        rebuilt += "//";
        rebuilt += url.username();
        if (!url.password().empty())
            rebuilt.append(":").append(url.password());
        if (!url.username().empty() || !url.password().empty())
            rebuilt += "@";
        rebuilt += url.host();
    } else if (!url.has_opaque_path() && url.pathname().starts_with("//")) {
        rebuilt += "/.";
    }
    rebuilt += url.pathname();
    if (const auto query = url.query())
        rebuilt.append("?").append(*query);
    if (const auto fragment = url.fragment())
        rebuilt.append("#").append(*fragment);
    if (rebuilt != url.href())
        fault("components do not make up href", url.href());
    if (url.hostname() != url.host().substr(0, url.hostname().size()))
        fault("hostname", url.href());
    if (url.is_special() && url.pathname().empty())
        fault("special URL without a path", url.href());

    const auto again = lv::Url::parse(url.href());
    if (!again)
        fault("serialisation does not parse", url.href());
    if (again->href() != url.href())
        fault("serialisation is not stable", url.href());
    (void)url.origin();
    if (!url.has_opaque_path()) {
        (void)lv::Url::parse("../x/./y?z#w", &url);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (const auto url = lv::Url::parse(input)) {
        check(*url);
        if (const auto relative = lv::Url::parse(input, &*url))
            check(*relative);
    }
    if (const auto url = lv::Url::parse(input, &fixed_base()))
        check(*url);
    return 0;
}
