// Feeds arbitrary bytes to the parsers that read what an update server sends
// (versions, dates, base64, minisign texts, release manifests) and checks
// their round trips: strict base64 is canonical, a parsed version or date
// renders back to an equal value.
//
// fuzz-sources: update/manifest.cpp update/minisign.cpp update/update_error.cpp
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/rfc3339.h"
#include "base/semver.h"
#include "update/manifest.h"
#include "update/minisign.h"

namespace {

[[noreturn]] void fault(const char* what, std::string_view input) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(input.size()), input.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto bytes = lv::base64_decode(text)) {
        if (lv::base64_encode(*bytes) != text)
            fault("base64 is not canonical", text);
    }
    // Everything encodes, and decodes back.
    if (lv::base64_decode(lv::base64_encode(text)) != std::string(text)) {
        fault("base64 round trip", text);
    }

    if (const auto v = lv::Version::parse(text)) {
        if (v->to_string() != text)
            fault("version does not render back", text);
        const auto again = lv::Version::parse(v->to_string());
        if (!again || *again != *v || (*again <=> *v) != 0)
            fault("version round trip", text);
    }

    if (const auto d = lv::parse_rfc3339(text)) {
        const auto rendered = lv::format_rfc3339(*d);
        if (!rendered)
            fault("a parsed date does not render", text);
        const auto again = lv::parse_rfc3339(*rendered);
        if (!again || again->unix_seconds() != d->unix_seconds() ||
            again->nanosecond != d->nanosecond) {
            fault("date round trip", text);
        }
    }

    (void)lv::update::minisign::PublicKey::parse(text);
    (void)lv::update::minisign::Signature::parse(text);

    const auto json = lv::Json::parse(text, nullptr, false);
    if (!json.is_discarded()) {
        if (const auto m = lv::update::read_manifest(json)) {
            (void)lv::update::choose_download(*m, std::nullopt, {"linux", "x86_64", "app"});
        }
    }
    return 0;
}
