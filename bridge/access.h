#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/url.h"
#include "config/permissions.h"

namespace lv::bridge {

// The class of the page that made a call.
struct PageOrigin {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Remote;
    std::string url;  // Remote: the page URL
};

// Local: the shell's own scheme and host (shell://localhost), the same
// scheme, host and port as the application URL, or a custom scheme that the
// application registered. Everything else is remote.
PageOrigin classify_origin(const Url& page, const Url& app_url,
                           const std::set<std::string, std::less<>>& custom_schemes);

// Whole-label glob: "*" matches any run of characters, "?" one character;
// everything else matches itself. "main" matches only "main".
bool glob_match(std::string_view pattern, std::string_view label);

std::string not_allowed_message(std::string_view command);

// The access check of one call: the grants that apply, or the refusal
// "Command <command> not allowed by ACL". Only "plugin:" commands are looked
// up; the channel fetch always passes; application commands pass from local
// pages and are refused from remote ones (there is no application manifest).
Result<std::vector<config::Grant>> resolve_access(const config::PermissionTables& tables,
                                                  std::string_view command,
                                                  std::string_view window_label,
                                                  std::string_view webview_label,
                                                  const PageOrigin& origin);

inline constexpr std::string_view kChannelFetchCommand = "plugin:__SHELL_CHANNEL__|fetch";

}  // namespace lv::bridge
