#pragma once

#include <map>
#include <optional>
#include <string>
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

using CommandTable = std::map<std::string, std::vector<Grant>, std::less<>>;

struct Permission {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> members;
};

// One extension's permissions and its default set.
struct Manifest {
    std::string name;
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission, std::less<>> permissions;
};

struct PermissionTables {
    std::map<std::string, Manifest, std::less<>> manifests;
    CommandTable allowed;
    CommandTable denied;
};

// The built-in tables: the manifests and the command tables derived from the
// application's one capability.
PermissionTables built_in_permissions();

}  // namespace lv::config
