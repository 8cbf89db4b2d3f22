#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace lv::launch {

// URL schemes and domains of the desktop application.
struct DesktopProtocol {
    std::vector<std::string> schemes;  // without ":"
    std::vector<std::string> domains;
    std::optional<std::string> name;
    std::optional<std::string> role;

    friend bool operator==(const DesktopProtocol&, const DesktopProtocol&) = default;
};

// An app link of mobile systems; read and kept, no effect here.
struct AssociatedDomain {
    std::vector<std::string> scheme = {"https", "http"};
    std::string host;
    std::vector<std::string> path;
    std::vector<std::string> path_pattern;
    std::vector<std::string> path_prefix;
    std::vector<std::string> path_suffix;
    bool app_link = false;

    friend bool operator==(const AssociatedDomain&, const AssociatedDomain&) = default;
};

// The settings of the "deep-link" extension.
struct DeepLinkSettings {
    // One record or a list of records; one record is kept as a list of one.
    std::optional<std::vector<DesktopProtocol>> desktop;
    std::vector<AssociatedDomain> mobile;

    // Every scheme of every desktop record, in order.
    std::vector<std::string> desktop_schemes() const;

    friend bool operator==(const DeepLinkSettings&, const DeepLinkSettings&) = default;
};

// Reads the settings from their JSON value; null means no settings. The error
// is the reader's text, for example "data did not match any variant of
// untagged enum DesktopProtocol" or "duplicate field `host`" (a field given
// under two of its names).
Result<DeepLinkSettings> read_deep_link_settings(const Json& value);

// The same from JSON text, where a key may also be given twice literally.
// Text that is not JSON fails with the JSON parser's message.
Result<DeepLinkSettings> read_deep_link_settings_text(std::string_view text);

}  // namespace lv::launch
