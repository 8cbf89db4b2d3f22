/*
 * Describes the page API in one table and derives both the command list and the permission data
 * from it. page_commands flattens the rows into keys and marks those this platform ignores or does
 * not serve. built_in_manifests turns the same rows into manifests, which derive_tables resolves
 * against the capabilities into allowed and denied grants per command. Both paths build keys of
 * the form "plugin:window|close" through key_extension, so a listed command and its grants meet
 * under the same text.
 */
#include "config/page_api.h"

#include <cstdint>
#include <functional>
#include <set>

#include "config/permissions.h"

namespace lv::config {
namespace {

// Which commands the default set allows.
enum class DefaultSet : uint8_t { Listed, EveryCommand };

// Holds bare command names with underscores; the "allow-" prefix and the dashes are added when the
// manifests are built. Unlike commands, the entries of default_sets are already complete
// references.
struct ManifestData {
    const char* name;
    std::vector<const char*> commands;
    // A row that says nothing uses its own list, which may be empty, as for "core". With
    // EveryCommand the commands list itself serves as the default, so default_commands is not
    // read.
    DefaultSet default_set = DefaultSet::Listed;
    // The default set, in order: the commands it allows, then other sets.
    std::vector<const char*> default_commands;
    // Kept apart from the commands because these names must not get an "allow-" prefix:
    // "core:path:default" is used as it stands.
    std::vector<const char*> default_sets;
};

// The page API: every command of each extension, and its default set. Each
// command c has two permissions, "allow-" + c and "deny-" + c, with "_"
// written as "-". The command handlers register under the same names (a test
// holds them to it and to the two lists below).
const std::vector<ManifestData>& manifest_data() {
    // Built on the first call and shared afterwards. Designated initializers must follow the order
    // of the struct's fields, and a field left out keeps its default, so "core" has no commands at
    // all.
    static const std::vector<ManifestData> data = {
        {.name = "core",
         .default_sets = {"core:path:default", "core:event:default", "core:window:default",
                          "core:webview:default", "core:app:default", "core:image:default",
                          "core:resources:default", "core:menu:default", "core:tray:default"}},
        {.name = "core:app",
         .commands = {"version", "name", "shell_version", "identifier", "bundle_type",
                      "register_listener", "remove_listener", "supports_multiple_windows",
                      "app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers",
                      "remove_data_store", "set_app_theme", "set_dock_visibility"},
         .default_commands = {"version", "name", "shell_version", "identifier", "bundle_type",
                              "register_listener", "remove_listener", "supports_multiple_windows"}},
        {.name = "core:event",
         .commands = {"listen", "unlisten", "emit", "emit_to"},
         .default_set = DefaultSet::EveryCommand},
        {.name = "core:image",
         .commands = {"new", "from_bytes", "from_path", "rgba", "size"},
         .default_set = DefaultSet::EveryCommand},
        {.name = "core:menu",
         .commands = {"new",
                      "append",
                      "prepend",
                      "insert",
                      "remove",
                      "remove_at",
                      "items",
                      "get",
                      "popup",
                      "create_default",
                      "set_as_app_menu",
                      "set_as_window_menu",
                      "text",
                      "set_text",
                      "is_enabled",
                      "set_enabled",
                      "set_accelerator",
                      "set_as_windows_menu_for_nsapp",
                      "set_as_help_menu_for_nsapp",
                      "is_checked",
                      "set_checked",
                      "set_icon"},
         .default_set = DefaultSet::EveryCommand},
        {.name = "core:path",
         .commands = {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname",
                      "basename", "is_absolute"},
         .default_set = DefaultSet::EveryCommand},
        {.name = "core:resources", .commands = {"close"}, .default_set = DefaultSet::EveryCommand},
        {.name = "core:tray",
         .commands = {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
                      "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
                      "set_icon_with_as_template", "set_show_menu_on_left_click"},
         .default_set = DefaultSet::EveryCommand},
        {.name = "core:webview",
         .commands = {"get_all_webviews", "webview_position", "webview_size",
                      "internal_toggle_devtools", "clear_all_browsing_data", "create_webview",
                      "create_webview_window", "print", "reparent", "set_webview_auto_resize",
                      "set_webview_background_color", "set_webview_focus", "set_webview_position",
                      "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
                      "webview_show"},
         .default_commands = {"get_all_webviews", "webview_position", "webview_size",
                              "internal_toggle_devtools"}},
        {.name = "core:window",
         .commands = {"get_all_windows",
                      "scale_factor",
                      "inner_position",
                      "outer_position",
                      "inner_size",
                      "outer_size",
                      "is_fullscreen",
                      "is_minimized",
                      "is_maximized",
                      "is_focused",
                      "is_decorated",
                      "is_resizable",
                      "is_maximizable",
                      "is_minimizable",
                      "is_closable",
                      "is_visible",
                      "is_enabled",
                      "title",
                      "current_monitor",
                      "primary_monitor",
                      "monitor_from_point",
                      "available_monitors",
                      "cursor_position",
                      "theme",
                      "is_always_on_top",
                      "activity_name",
                      "scene_identifier",
                      "internal_toggle_maximize",
                      "center",
                      "close",
                      "create",
                      "destroy",
                      "hide",
                      "maximize",
                      "minimize",
                      "request_user_attention",
                      "set_always_on_bottom",
                      "set_always_on_top",
                      "set_background_color",
                      "set_badge_count",
                      "set_badge_label",
                      "set_closable",
                      "set_content_protected",
                      "set_cursor_grab",
                      "set_cursor_icon",
                      "set_cursor_position",
                      "set_cursor_visible",
                      "set_decorations",
                      "set_effects",
                      "set_enabled",
                      "set_focus",
                      "set_focusable",
                      "set_fullscreen",
                      "set_icon",
                      "set_ignore_cursor_events",
                      "set_max_size",
                      "set_maximizable",
                      "set_min_size",
                      "set_minimizable",
                      "set_overlay_icon",
                      "set_position",
                      "set_progress_bar",
                      "set_resizable",
                      "set_shadow",
                      "set_simple_fullscreen",
                      "set_size",
                      "set_size_constraints",
                      "set_skip_taskbar",
                      "set_theme",
                      "set_title",
                      "set_title_bar_style",
                      "set_visible_on_all_workspaces",
                      "show",
                      "start_dragging",
                      "start_resize_dragging",
                      "toggle_maximize",
                      "unmaximize",
                      "unminimize"},
         .default_commands = {"get_all_windows",    "scale_factor",
                              "inner_position",     "outer_position",
                              "inner_size",         "outer_size",
                              "is_fullscreen",      "is_minimized",
                              "is_maximized",       "is_focused",
                              "is_decorated",       "is_resizable",
                              "is_maximizable",     "is_minimizable",
                              "is_closable",        "is_visible",
                              "is_enabled",         "title",
                              "current_monitor",    "primary_monitor",
                              "monitor_from_point", "available_monitors",
                              "cursor_position",    "theme",
                              "is_always_on_top",   "activity_name",
                              "scene_identifier",   "internal_toggle_maximize"}},
        {.name = "deep-link",
         .commands = {"get_current", "is_registered", "register", "unregister"},
         .default_commands = {"get_current"}},
        {.name = "process",
         .commands = {"exit", "restart"},
         .default_set = DefaultSet::EveryCommand},
        {.name = "updater",
         .commands = {"check", "download", "install", "download_and_install"},
         .default_set = DefaultSet::EveryCommand},
    };
    return data;
}

// Commands accepted but ignored on this platform: drop shadows, capture
// protection, window effects and title-bar styles have no meaning for a GTK
// window here.
const std::set<std::string_view> kIgnoredHere = {
    "plugin:window|set_shadow",
    "plugin:window|set_content_protected",
    "plugin:window|set_effects",
    "plugin:window|set_title_bar_style",
};

// Commands this platform deliberately serves no handler for: app listeners,
// the macOS devtools toggle, mobile activity and scene names, Windows overlay
// icons.
const std::set<std::string_view> kNotServedHere = {
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:webview|internal_toggle_devtools",
    "plugin:window|activity_name",
    "plugin:window|scene_identifier",
    "plugin:window|set_overlay_icon",
};

// Changes a copy for use in permission names: "get_by_id" gives "get-by-id". Command keys keep the
// underscores and do not pass through here.
std::string dashed(std::string_view command) {
    std::string out(command);
    for (auto& c : out) {
        if (c == '_')
            c = '-';
    }
    return out;
}

}  // namespace

// Drops a leading "core:" for use in command keys, so "core:tray" gives "tray" and "deep-link" is
// unchanged. substr limits itself to the text it has, so a name shorter than the prefix is simply
// returned whole. The view returned borrows the caller's characters.
std::string_view key_extension(std::string_view manifest_name) {
    constexpr std::string_view core = "core:";
    return manifest_name.substr(0, core.size()) == core ? manifest_name.substr(core.size())
                                                        : manifest_name;
}

// Lists the commands in table order. The list is made once, on the first call, and the reference
// stays good for the rest of the program.
const std::vector<PageCommand>& page_commands() {
    // The initializer reads kIgnoredHere and kNotServedHere, which are themselves constructed at
    // start-up. A first call from another file's static initializer could therefore run before
    // those sets exist.
    static const std::vector<PageCommand> commands = [] {
        std::vector<PageCommand> out;
        for (const auto& d : manifest_data()) {
            for (const char* command : d.commands) {
                // The row "core:app" with "register_listener" gives
                // "plugin:app|register_listener", which kNotServedHere contains.
                PageCommand c{"plugin:" + std::string(key_extension(d.name)) + "|" + command};
                // The whole key is compared, so an entry in either set has to use the short
                // extension name and underscores; one spelled otherwise would match nothing. The
                // two sets share no key, so the order of the tests does not matter. A command in
                // neither set keeps the serving value PageCommand starts with.
                if (kIgnoredHere.contains(c.key))
                    c.serving = Serving::Ignored;
                else if (kNotServedHere.contains(c.key))
                    c.serving = Serving::NotServed;
                out.push_back(std::move(c));
            }
        }
        return out;
    }();
    return commands;
}

// Permissions do not depend on how a command is served: "register_listener" has no handler here,
// yet it still gets both permissions and stays in the default set of "core:app". Each call builds
// new manifests, so the caller may move them into derive_tables.
Manifests built_in_manifests() {
    Manifests manifests;
    for (const auto& d : manifest_data()) {
        Manifest m;
        m.name = d.name;
        m.default_set.identifier = "default";
        // Binds to one of the two lists without copying it. For "process" this is the full list,
        // giving "allow-exit" and "allow-restart"; for "deep-link" it is the short one, giving
        // only "allow-get-current".
        const auto& allowed =
            d.default_set == DefaultSet::EveryCommand ? d.commands : d.default_commands;
        // A command listed as a default must also be in commands. Otherwise the member would name
        // a permission that the loop below never creates, and derive_tables would pass over it.
        for (const char* command : allowed)
            m.default_set.members.push_back("allow-" + dashed(command));
        // These members contain colons, which makes derive_tables switch to the manifest they
        // name.
        for (const char* set : d.default_sets)
            m.default_set.members.emplace_back(set);
        // Covers commands outside the default set too, so a capability can still name one
        // directly, as in "core:window:allow-close".
        for (const char* command : d.commands) {
            const auto allow = "allow-" + dashed(command);
            const auto deny = "deny-" + dashed(command);
            // The map key and the permission's identifier are the same dashed text, while the
            // command keeps its underscores to match the command key.
            m.permissions.emplace(allow, Permission{allow, {command}, {}});
            m.permissions.emplace(deny, Permission{deny, {}, {command}});
        }
        manifests.emplace(m.name, std::move(m));
    }
    return manifests;
}

// Copies the pattern text into the context, so the caller's view need not outlive the call, and
// stores the parsed form beside it behind a shared pointer to const.
Result<GrantContext> make_remote_context(std::string_view url_pattern) {
    LV_TRY_ASSIGN(auto pattern, UrlPattern::create(url_pattern));
    return GrantContext{GrantContext::Kind::Remote, std::string(url_pattern),
                        std::make_shared<const UrlPattern>(std::move(pattern))};
}

// Works out in advance which grants apply to which command. As an example,
// "core:window:deny-close" splits into "core:window" and "deny-close", whose permission denies
// "close", so the grant is filed in the denied table under "plugin:window|close". Allowed and
// denied entries are collected side by side; nothing here weighs one against the other.
PermissionTables derive_tables(Manifests manifests, const std::vector<Capability>& capabilities) {
    PermissionTables tables;
    for (const auto& capability : capabilities) {
        // Built once per capability and copied into the tables, so the entries do not depend on
        // the capability list afterwards.
        const Grant grant{capability.context, capability.windows, capability.webviews,
                          std::nullopt};
        auto add = [&](CommandTable& table, std::string_view manifest, const std::string& command) {
            // The first grant for a key creates its list and later ones are appended, in the order
            // of the capabilities. Repeats are kept: naming both "process:default" and
            // "process:allow-exit" files the grant twice under "plugin:process|exit".
            table["plugin:" + std::string(key_extension(manifest)) + "|" + command].push_back(
                grant);
        };
        // Expands "manifest:set" (or a member of `manifest`) down to permissions.
        std::function<void(std::string_view, std::string_view)> expand =
            [&](std::string_view manifest_name, std::string_view member) {
                // Searches from the right because the manifest part may hold a colon of its own,
                // as in "core:resources:default". A member such as "allow-close" has none and
                // stays with the manifest it was listed in.
                const auto colon = member.rfind(':');
                if (colon != std::string_view::npos) {
                    // Read from member before the next line shortens it; in the other order the
                    // manifest part would be lost.
                    manifest_name = member.substr(0, colon);
                    member = member.substr(colon + 1);
                }
                auto m = manifests.find(manifest_name);
                // An unknown manifest ends this name only; the other names of the capability are
                // still expanded.
                if (m == manifests.end())
                    return;
                // Sets are tested first and handled by recursion. "core:default" leads to
                // "core:resources:default", then to "allow-close", and ends at the key
                // "plugin:resources|close". The depth stays small because only the "core" row
                // lists other sets and none of those lists a set again; new rows must keep this
                // free of cycles.
                if (member == m->second.default_set.identifier) {
                    for (const auto& inner : m->second.default_set.members)
                        expand(manifest_name, inner);
                    return;
                }
                auto p = m->second.permissions.find(member);
                if (p == m->second.permissions.end())
                    return;
                // Uses the manifest name as it stands after the split, so a command reached
                // through "core" is filed under the extension that owns it.
                for (const auto& c : p->second.allow)
                    add(tables.allowed, manifest_name, c);
                for (const auto& c : p->second.deny)
                    add(tables.denied, manifest_name, c);
            };
        // No manifest is in force at the top level, so each name must carry its own:
        // "updater:default" expands to four commands, while a bare "default" matches no built-in
        // manifest.
        for (const auto& permission : capability.permissions)
            expand("", permission);
    }
    // Done last because the lookups above refer to manifests; moving it earlier would leave them
    // searching a moved-from map.
    tables.manifests = std::move(manifests);
    return tables;
}

}  // namespace lv::config
