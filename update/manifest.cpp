/*
 * Turns the update endpoint's JSON into a checked release description and picks from it the one
 * archive to download. read_manifest() accepts two layouts, a map of platforms or a single
 * top-level download, and on success fills exactly one of `platforms` and `flat`.
 * choose_download() relies on that: it takes `flat` when set and otherwise dereferences
 * `platforms` without a check. Reading stops at the first problem, whose message goes back in the
 * Result.
 */
#include "update/manifest.h"

#include "base/text_format.h"

namespace lv::update {
namespace {

std::unexpected<Error> wrong_type(const Json& value, std::string_view expected,
                                  std::string_view key) {
    return fail(
        lv::format("invalid type: {}, expected {} for `{}`", value.type_name(), expected, key));
}

// A member that is absent or null reads as absent.
const Json* member(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    // Points into `object`, so the result is usable only while that JSON value lives unchanged.
    return &*it;
}

Result<Url> read_url(const Json& value) {
    if (!value.is_string())
        return wrong_type(value, "a URL string", "url");
    return Url::parse(value.get<std::string>());
}

Result<PlatformEntry> read_entry(const Json& value, std::string_view key) {
    if (!value.is_object())
        return wrong_type(value, "a platform object", key);
    const Json* url = member(value, "url");
    if (!url)
        return fail("missing field `url`");
    LV_TRY_ASSIGN(auto parsed, read_url(*url));
    const Json* signature = member(value, "signature");
    if (!signature)
        return fail("missing field `signature`");
    if (!signature->is_string())
        return wrong_type(*signature, "a string", "signature");
    return PlatformEntry{std::move(parsed), signature->get<std::string>()};
}

}  // namespace

// Settled by the preprocessor, so it describes the target the program was built for and not the
// machine it runs on.
Platform Platform::current() {
#if defined(__APPLE__)
    std::string os = "darwin";
#elif defined(__linux__)
    std::string os = "linux";
#elif defined(_WIN32)
    std::string os = "windows";
#else
    std::string os = "unknown";
#endif
#if defined(__x86_64__)
    std::string arch = "x86_64";
#elif defined(__aarch64__)
    std::string arch = "aarch64";
#elif defined(__i386__)
    std::string arch = "i686";
#elif defined(__arm__)
    std::string arch = "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
    std::string arch = "riscv64";
#else
    std::string arch = "unknown";
#endif
    return {std::move(os), std::move(arch), "app"};
}

Result<ReleaseManifest> read_manifest(const Json& value) {
    if (!value.is_object()) {
        return fail(
            lv::format("invalid type: {}, expected a release manifest object", value.type_name()));
    }
    ReleaseManifest m;

    // `name` is accepted as another spelling of `version`, but not beside it. contains() also
    // counts a null member, so a null `version` is reported as a wrong type and not as missing.
    const bool has_version = value.contains("version"), has_name = value.contains("name");
    if (has_version && has_name)
        return fail("duplicate field `version`");
    if (!has_version && !has_name)
        return fail("missing field `version`");
    const Json& version = has_version ? value["version"] : value["name"];
    if (!version.is_string())
        return wrong_type(version, "a string", "version");
    std::string_view text = version.get_ref<const std::string&>();
    // Strips every leading "v", since "vv1.2.3" must reach the parser as "1.2.3". `text` is a view
    // into `value`, so nothing is copied.
    while (text.starts_with('v'))
        text.remove_prefix(1);
    LV_TRY_ASSIGN(auto parsed, Version::parse(text));
    m.version = std::move(parsed);

    if (const Json* notes = member(value, "notes")) {
        if (!notes->is_string())
            return wrong_type(*notes, "a string", "notes");
        m.notes = notes->get<std::string>();
    }
    if (const Json* date = member(value, "pub_date")) {
        if (!date->is_string())
            return wrong_type(*date, "a string", "pub_date");
        auto instant = parse_rfc3339(date->get_ref<const std::string&>());
        if (!instant) {
            return fail(lv::format("invalid value for `pub_date`: {}", instant.error().message));
        }
        m.pub_date = *instant;
    }

    // A `platforms` map takes precedence: top-level `url` and `signature` are then not looked at.
    if (const Json* platforms = member(value, "platforms")) {
        if (!platforms->is_object())
            return wrong_type(*platforms, "a map", "platforms");
        // Set before the loop so that an empty object still yields a present, empty map, which
        // choose_download() can search and report on.
        m.platforms.emplace();
        for (const auto& [key, entry] : platforms->items()) {
            // One malformed entry fails the whole manifest, even when it belongs to another
            // platform.
            LV_TRY_ASSIGN(auto read, read_entry(entry, key));
            (*m.platforms)[key] = std::move(read);
        }
        return m;
    }

    const Json* url = member(value, "url");
    if (!url)
        return fail("the `url` field was not set on the updater response");
    // Both members must be present before either is parsed, so a bad URL without a signature
    // reports the missing signature here, while read_entry() would report the URL.
    const Json* signature = member(value, "signature");
    if (!signature)
        return fail("the `signature` field was not set on the updater response");
    LV_TRY_ASSIGN(auto parsed_url, read_url(*url));
    if (!signature->is_string())
        return wrong_type(*signature, "a string", "signature");
    m.flat = PlatformEntry{std::move(parsed_url), signature->get<std::string>()};
    return m;
}

Result<PlatformEntry> choose_download(const ReleaseManifest& manifest,
                                      const std::optional<std::string>& target,
                                      const Platform& platform) {
    // A flat manifest names no platform, so `target` and `platform` have no influence on it.
    if (manifest.flat)
        return *manifest.flat;
    const auto& platforms = *manifest.platforms;
    // An explicit target is looked up exactly as given and never falls back to the keys built
    // below.
    if (target) {
        const auto it = platforms.find(*target);
        if (it == platforms.end())
            return fail(errors::platform_missing(*target));
        return it->second;
    }
    // Most specific first: for linux, x86_64 and app, "linux-x86_64-app" is tried before
    // "linux-x86_64". The failure lists both.
    const std::vector<std::string> keys = {
        platform.os + "-" + platform.arch + "-" + platform.installer,
        platform.os + "-" + platform.arch,
    };
    for (const auto& key : keys) {
        if (const auto it = platforms.find(key); it != platforms.end())
            return it->second;
    }
    return fail(errors::fallback_platforms_missing(keys));
}

}  // namespace lv::update
