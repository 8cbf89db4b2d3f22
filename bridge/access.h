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
//
// A scheme request names only the page's origin; `view_url`, the URL the
// webview shows, gives a remote page its full URL when it has that same
// origin (scheme, host and port), so that remote grants can match paths.
// Within one origin a path is no boundary: a page can navigate or rewrite its
// history to any path of its origin.
PageOrigin classify_origin(const Url& page, const Url& app_url,
                           const std::set<std::string, std::less<>>& custom_schemes,
                           std::string_view view_url = {});

// Whole-label glob: "*" matches any run of characters, "?" one character;
// everything else matches itself. "main" matches only "main".
bool glob_match(std::string_view pattern, std::string_view label);

// A local context matches local pages; a remote one matches remote pages
// whose full URL its URL pattern matches.
bool context_matches(const config::GrantContext& context, const PageOrigin& origin);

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
