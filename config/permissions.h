#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lv::config {

// Where a grant applies: pages of the shell's local origin, or remote pages
// whose URL matches a URL pattern.
struct GrantContext {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Local;
    std::string url_pattern;  // Remote only
    friend bool operator==(const GrantContext&, const GrantContext&) = default;
};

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

// The manifests of the built-in extensions.
std::map<std::string, Manifest, std::less<>> built_in_manifests();
// The application's one capability.
Capability built_in_capability();
// Expands the capability's permission sets through the manifests into the
// allowed and denied command tables.
PermissionTables derive_tables(std::map<std::string, Manifest, std::less<>> manifests,
                               const std::vector<Capability>& capabilities);
// The built-in tables: the manifests and the command tables written out as
// data (a test checks them against the derivation).
PermissionTables built_in_permissions();

// The extension name in command keys: "core:window" -> "window".
std::string_view key_extension(std::string_view manifest_name);

}  // namespace lv::config
