#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/url_pattern.h"

namespace lv::config {

// Where a grant applies: pages of the shell's local origin, or remote pages
// whose URL matches a URL pattern.
struct GrantContext {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Local;
    std::string url_pattern;  // Remote only
    // The compiled url_pattern (see make_remote_context); a remote context
    // without one matches no page.
    std::shared_ptr<const UrlPattern> pattern;
    friend bool operator==(const GrantContext& a, const GrantContext& b) {
        return a.kind == b.kind && a.url_pattern == b.url_pattern;
    }
};

// A remote context for pages whose full URL matches `url_pattern`, an
// absolute URL pattern ("https://app.example.com/*"). Fails with the
// pattern's own message when it does not compile or is relative.
Result<GrantContext> make_remote_context(std::string_view url_pattern);

// One entry of the allowed (or denied) command table.
struct Grant {
    GrantContext context;
    std::vector<std::string> windows;   // glob patterns over window labels
    std::vector<std::string> webviews;  // glob patterns over webview labels
    std::optional<uint64_t> scope_id;
    friend bool operator==(const Grant&, const Grant&) = default;
};

// Command key ("plugin:window|inner_size") to its grants.
using CommandTable = std::map<std::string, std::vector<Grant>, std::less<>>;

struct Permission {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    // Permissions of the same manifest ("allow-version"), or other sets by
    // qualified identifier ("core:app:default").
    std::vector<std::string> members;
};

// One extension's permissions and its default set.
struct Manifest {
    std::string name;  // "core:window", "updater"
    PermissionSet default_set;
    std::map<std::string, Permission, std::less<>> permissions;
};

// What a capability grants: permission identifiers ("core:default",
// "updater:default") to windows and webviews of one context.
struct Capability {
    std::vector<std::string> permissions;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    GrantContext context;
};

struct PermissionTables {
    std::map<std::string, Manifest, std::less<>> manifests;
    CommandTable allowed;
    CommandTable denied;
};

using Manifests = std::map<std::string, Manifest, std::less<>>;

// The manifests of the built-in extensions.
Manifests built_in_manifests();
// Reads a capabilities file (JSON text, see config/capabilities.json) and
// checks every capability against the manifests: known members only, a
// context of "local" or {"remote": <absolute URL pattern>}, at least one
// window or webview pattern, and permissions that name sets or permissions
// of existing manifests. Fails with a message that names the capability and
// the problem.
Result<std::vector<Capability>> parse_capabilities(std::string_view json_text,
                                                   const Manifests& manifests);
// Expands the capability's permission sets through the manifests into the
// allowed and denied command tables.
PermissionTables derive_tables(Manifests manifests, const std::vector<Capability>& capabilities);
// The built-in tables: derived at build time from config/capabilities.json.
PermissionTables built_in_permissions();

// The extension name in command keys: "core:window" -> "window".
std::string_view key_extension(std::string_view manifest_name);

}  // namespace lv::config
