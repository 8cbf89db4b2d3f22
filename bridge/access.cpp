#include "bridge/access.h"

namespace lv::bridge {

PageOrigin classify_origin(const Url& page, const Url& app_url,
                           const std::set<std::string, std::less<>>& custom_schemes,
                           std::string_view view_url) {
    const bool own_scheme = page.scheme() == "shell" && page.hostname() == "localhost";
    const bool app_origin = page.scheme() == app_url.scheme() &&
                            page.hostname() == app_url.hostname() && page.port() == app_url.port();
    if (own_scheme || app_origin || custom_schemes.contains(page.scheme())) {
        return {PageOrigin::Kind::Local, {}};
    }
    if (!view_url.empty()) {
        if (auto view = Url::parse(view_url); view && view->scheme() == page.scheme() &&
                                              view->hostname() == page.hostname() &&
                                              view->port() == page.port()) {
            return {PageOrigin::Kind::Remote, std::string(view->href())};
        }
    }
    return {PageOrigin::Kind::Remote, std::string(page.href())};
}

bool glob_match(std::string_view pattern, std::string_view label) {
    // Iterative matching with one backtrack point for the last "*".
    size_t p = 0, l = 0, star = std::string_view::npos, resume = 0;
    while (l < label.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
            ++p, ++l;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = l;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            l = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool context_matches(const config::GrantContext& context, const PageOrigin& origin) {
    if (context.kind == config::GrantContext::Kind::Local)
        return origin.kind == PageOrigin::Kind::Local;
    if (origin.kind != PageOrigin::Kind::Remote || !context.pattern)
        return false;
    // The page URL as a URL text; a pattern that cannot judge it (the
    // matcher's budget is spent) does not match.
    const auto matched = context.pattern->test(origin.url);
    return matched && *matched;
}

std::string not_allowed_message(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

Result<std::vector<config::Grant>> resolve_access(const config::PermissionTables& tables,
                                                  std::string_view command,
                                                  std::string_view window_label,
                                                  std::string_view webview_label,
                                                  const PageOrigin& origin) {
    if (command == kChannelFetchCommand)
        return std::vector<config::Grant>{};
    const bool extension_command = command.substr(0, 7) == "plugin:";
    if (!extension_command && origin.kind == PageOrigin::Kind::Local) {
        return std::vector<config::Grant>{};
    }
    if (tables.denied.find(command) != tables.denied.end())
        return fail(not_allowed_message(command));
    auto entry = tables.allowed.find(command);
    if (entry == tables.allowed.end())
        return fail(not_allowed_message(command));

    std::vector<config::Grant> granted;
    for (const auto& grant : entry->second) {
        if (!context_matches(grant.context, origin))
            continue;
        bool matches = false;
        for (const auto& w : grant.webviews)
            matches = matches || glob_match(w, webview_label);
        for (const auto& w : grant.windows)
            matches = matches || glob_match(w, window_label);
        if (matches)
            granted.push_back(grant);
    }
    if (granted.empty())
        return fail(not_allowed_message(command));
    return granted;
}

}  // namespace lv::bridge
