#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/rfc3339.h"
#include "base/semver.h"
#include "base/url.h"
#include "update/settings.h"
#include "update/update_error.h"

namespace lv::update {

// The names of the platform this build runs on, as the update endpoint knows
// them.
struct Platform {
    std::string os;         // operating-system name, e.g. "linux"
    std::string arch;       // architecture name, e.g. "x86_64"
    std::string installer;  // installer kind, "app"

    // This build's values.
    static Platform current();
};

// One download: the archive URL and its signature text.
struct PlatformEntry {
    Url url;
    std::string signature;

    friend bool operator==(const PlatformEntry&, const PlatformEntry&) = default;
};

// The update endpoint's answer, read.
struct ReleaseManifest {
    Version version;  // leading "v"s stripped
    std::optional<std::string> notes;
    std::optional<DateTime> pub_date;
    // Per-platform form; absent for the flat form.
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    // The flat form's one download; absent for the per-platform form.
    std::optional<PlatformEntry> flat;
};

// Reads the endpoint's JSON value. The error is the reader's message, for
// example "missing field `version`", the version parser's message,
// "invalid value for `pub_date`: ...", "the `url` field was not set on the
// updater response" or "the `signature` field was not set on the updater
// response".
Result<ReleaseManifest> read_manifest(const Json& value);

// The download for this platform: the flat form's, the entry under `target`
// when one is given (PlatformMissing), else the first of
// "{os}-{arch}-{installer}" and "{os}-{arch}" (FallbackPlatformsMissing).
Result<PlatformEntry> choose_download(const ReleaseManifest& manifest,
                                      const std::optional<std::string>& target,
                                      const Platform& platform);

}  // namespace lv::update
