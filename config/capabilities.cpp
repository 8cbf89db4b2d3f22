/*
 * Turns the JSON text of a capability list into Capability records, checking it strictly on the
 * way. parse_capabilities validates the outer object, then takes each entry through its
 * identifier, member names, context, window and webview lists and permissions, using string_list
 * for the lists and resolves to match permissions against the manifests. The first problem ends
 * the parse with a message naming the entry, so a caller gets the whole list or none of it.
 */
#include <nlohmann/json.hpp>

#include <set>

#include "config/permissions.h"

namespace lv::config {
namespace {

using nlohmann::json;

// Returns the bare unexpected value, which converts to the Result type of whichever function
// reports the problem.
std::unexpected<Error> problem(const std::string& where, const std::string& what) {
    return std::unexpected(Error{where + ": " + what});
}

// An absent member yields an empty list, not an error, so callers must decide whether empty is
// acceptable. A null value is present and therefore fails as a non-list. Order and duplicates are
// kept.
Result<std::vector<std::string>> string_list(const json& capability, const char* member,
                                             const std::string& where) {
    std::vector<std::string> out;
    if (!capability.contains(member))
        return out;
    const json& value = capability.at(member);
    if (!value.is_array())
        return problem(where, std::string("\"") + member + "\" must be a list of strings");
    for (const auto& item : value) {
        if (!item.is_string() || item.get_ref<const std::string&>().empty()) {
            return problem(where,
                           std::string("\"") + member + "\" must be a list of non-empty strings");
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Whether `identifier` ("core:default", "updater:allow-check") names a set or
// a permission of a manifest.
bool resolves(std::string_view identifier, const Manifests& manifests) {
    // Splits at the last colon, so "a:b:c" means member "c" of manifest "a:b". Without a colon
    // there is no manifest to look in and nothing resolves.
    const auto colon = identifier.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    auto manifest = manifests.find(identifier.substr(0, colon));
    if (manifest == manifests.end())
        return false;
    const std::string_view member = identifier.substr(colon + 1);
    return member == manifest->second.default_set.identifier ||
           manifest->second.permissions.contains(member);
}

}  // namespace

Result<std::vector<Capability>> parse_capabilities(std::string_view json_text,
                                                   const Manifests& manifests) {
    // The false argument turns exceptions off; malformed text comes back as a discarded value
    // instead.
    const json document = json::parse(json_text, nullptr, false);
    if (document.is_discarded())
        return problem("the file", "not valid JSON");
    if (!document.is_object() || !document.contains("capabilities") ||
        !document.at("capabilities").is_array()) {
        return problem("the file", "expected an object with a list \"capabilities\"");
    }
    // Unknown members are refused, so a misspelled name is reported instead of being silently
    // ignored. "$comment" is allowed at this level only.
    for (const auto& [key, value] : document.items()) {
        if (key != "capabilities" && key != "$comment")
            return problem("the file", "unknown member \"" + key + "\"");
    }
    static const std::set<std::string> members = {"identifier", "description", "context",
                                                  "windows",    "webviews",    "permissions"};
    std::vector<Capability> out;
    std::set<std::string> identifiers;
    size_t index = 0;
    for (const auto& entry : document.at("capabilities")) {
        // Counts from zero. Once the identifier is known the prefix grows, for example to:
        // capability 0 ("main").
        std::string where = "capability " + std::to_string(index++);
        if (!entry.is_object())
            return problem(where, "must be an object");
        if (!entry.contains("identifier") || !entry.at("identifier").is_string() ||
            entry.at("identifier").get_ref<const std::string&>().empty()) {
            return problem(where, "needs a non-empty \"identifier\"");
        }
        const std::string identifier = entry.at("identifier");
        where += " (\"" + identifier + "\")";
        if (!identifiers.insert(identifier).second)
            return problem(where, "the identifier is used twice");
        for (const auto& [key, value] : entry.items()) {
            if (!members.contains(key))
                return problem(where, "unknown member \"" + key + "\"");
        }
        if (entry.contains("description") && !entry.at("description").is_string())
            return problem(where, "\"description\" must be a string");

        Capability capability;
        // A missing context becomes null, which matches neither form below and ends in the same
        // error as a malformed one. The size check on the object form rejects extra members beside
        // "remote".
        const json context = entry.value("context", json());
        if (context == "local") {
            capability.context = {GrantContext::Kind::Local, {}, nullptr};
        } else if (context.is_object() && context.size() == 1 && context.contains("remote") &&
                   context.at("remote").is_string()) {
            auto remote = make_remote_context(context.at("remote").get<std::string>());
            if (!remote) {
                return problem(where, "the remote URL pattern \"" +
                                          context.at("remote").get<std::string>() +
                                          "\" is not valid: " + remote.error().message);
            }
            capability.context = std::move(*remote);
        } else {
            return problem(where,
                           "\"context\" must be \"local\" or {\"remote\": \"<URL pattern>\"}");
        }

        LV_TRY_ASSIGN(auto windows, string_list(entry, "windows", where));
        LV_TRY_ASSIGN(auto webviews, string_list(entry, "webviews", where));
        // Either list alone is enough; only an entry with both absent or empty is refused.
        if (windows.empty() && webviews.empty())
            return problem(where, "grants to no window and no webview");
        capability.windows = std::move(windows);
        capability.webviews = std::move(webviews);

        // Checked before string_list, which would return an empty list for a missing member and so
        // lose the distinction between absent and empty.
        if (!entry.contains("permissions"))
            return problem(where, "needs \"permissions\"");
        LV_TRY_ASSIGN(auto permissions, string_list(entry, "permissions", where));
        if (permissions.empty())
            return problem(where, "\"permissions\" is empty");
        // Every name must exist in the manifests now, so one unknown permission fails the whole
        // document.
        for (const auto& permission : permissions) {
            if (!resolves(permission, manifests)) {
                return problem(where, "unknown permission \"" + permission +
                                          "\" (expected <manifest>:<set or permission>, "
                                          "as in \"core:default\" or \"updater:allow-check\")");
            }
        }
        capability.permissions = std::move(permissions);
        out.push_back(std::move(capability));
    }
    return out;
}

}  // namespace lv::config
