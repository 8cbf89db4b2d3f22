/*
 * Turns a fixed table of extension commands and a list of capabilities into tables of the grants
 * that allow or deny a command. built_in_manifests makes a manifest from each row, with an allow
 * and a deny permission per command and a default set. derive_tables takes manifests, follows the
 * permission names of a capability down to single commands, and files a grant under a key such as
 * "plugin:event|listen". Sets, permissions and commands are joined by text alone, so the spellings
 * have to agree.
 */
#include "config/permissions.h"

#include <functional>

namespace lv::config {
namespace {

// Commands are spelled with underscores, as in the command keys, while defaults hold finished
// permission names with dashes. The pointers refer to string literals, which live as long as the
// program.
struct ManifestData {
    const char* name;
    std::vector<const char*> commands;
    // A member without a colon belongs to this row's own manifest, like "allow-close"; one with a
    // colon names its manifest first, like "core:path:default".
    std::vector<const char*> defaults;  // members of the default set, in order
};

// Every command of each extension, and its default set. Each command c has
// two permissions, "allow-" + c and "deny-" + c, with "_" written as "-".
const std::vector<ManifestData>& manifest_data() {
    // Built on the first call and then shared by reference. The "core" row has no commands of its
    // own: its default set only pulls in the default sets of nine other rows.
    static const std::vector<ManifestData> data = {
        {"core",
         {},
         {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
          "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
          "core:tray:default"}},
        {"core:app",
         {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener",
          "remove_listener", "supports_multiple_windows", "app_hide", "app_show",
          "default_window_icon", "fetch_data_store_identifiers", "remove_data_store",
          "set_app_theme", "set_dock_visibility"},
         {"allow-version", "allow-name", "allow-shell-version", "allow-identifier",
          "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
          "allow-supports-multiple-windows"}},
        {"core:event",
         {"listen", "unlisten", "emit", "emit_to"},
         {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
        {"core:image",
         {"new", "from_bytes", "from_path", "rgba", "size"},
         {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
        {"core:menu",
         {"new",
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
         {"allow-new",
          "allow-append",
          "allow-prepend",
          "allow-insert",
          "allow-remove",
          "allow-remove-at",
          "allow-items",
          "allow-get",
          "allow-popup",
          "allow-create-default",
          "allow-set-as-app-menu",
          "allow-set-as-window-menu",
          "allow-text",
          "allow-set-text",
          "allow-is-enabled",
          "allow-set-enabled",
          "allow-set-accelerator",
          "allow-set-as-windows-menu-for-nsapp",
          "allow-set-as-help-menu-for-nsapp",
          "allow-is-checked",
          "allow-set-checked",
          "allow-set-icon"}},
        {"core:path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
          "is_absolute"},
         {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
          "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
        {"core:resources", {"close"}, {"allow-close"}},
        {"core:tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
          "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
          "set_show_menu_on_left_click"},
         {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
          "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
          "allow-set-icon-as-template", "allow-set-icon-with-as-template",
          "allow-set-show-menu-on-left-click"}},
        {"core:webview",
         {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools",
          "clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
          "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
          "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
          "webview_hide", "webview_show"},
         {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
          "allow-internal-toggle-devtools"}},
        {"core:window",
         {"get_all_windows",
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
         {"allow-get-all-windows",    "allow-scale-factor",
          "allow-inner-position",     "allow-outer-position",
          "allow-inner-size",         "allow-outer-size",
          "allow-is-fullscreen",      "allow-is-minimized",
          "allow-is-maximized",       "allow-is-focused",
          "allow-is-decorated",       "allow-is-resizable",
          "allow-is-maximizable",     "allow-is-minimizable",
          "allow-is-closable",        "allow-is-visible",
          "allow-is-enabled",         "allow-title",
          "allow-current-monitor",    "allow-primary-monitor",
          "allow-monitor-from-point", "allow-available-monitors",
          "allow-cursor-position",    "allow-theme",
          "allow-is-always-on-top",   "allow-activity-name",
          "allow-scene-identifier",   "allow-internal-toggle-maximize"}},
        {"deep-link",
         {"get_current", "is_registered", "register", "unregister"},
         {"allow-get-current"}},
        {"process", {"exit", "restart"}, {"allow-exit", "allow-restart"}},
        {"updater",
         {"check", "download", "install", "download_and_install"},
         {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
    };
    return data;
}

// Works on a copy, so the table keeps its underscores: "emit_to" gives "emit-to".
std::string dashed(std::string_view command) {
    std::string out(command);
    for (auto& c : out) {
        if (c == '_')
            c = '-';
    }
    return out;
}

}  // namespace

// "core:window" becomes "window", while "updater" and plain "core" come back whole because they do
// not begin with "core:". The result points into the argument's text and must not outlive it.
std::string_view key_extension(std::string_view manifest_name) {
    constexpr std::string_view core = "core:";
    return manifest_name.substr(0, core.size()) == core ? manifest_name.substr(core.size())
                                                        : manifest_name;
}

Manifests built_in_manifests() {
    Manifests manifests;
    for (const auto& d : manifest_data()) {
        Manifest m;
        m.name = d.name;
        // derive_tables compares against this identifier to tell a set from a single permission.
        m.default_set.identifier = "default";
        for (const char* member : d.defaults)
            m.default_set.members.emplace_back(member);
        for (const char* command : d.commands) {
            // Only the permission name is dashed; the command inside keeps its underscores. So
            // "emit_to" yields "allow-emit-to", which allows "emit_to".
            const auto allow = "allow-" + dashed(command);
            const auto deny = "deny-" + dashed(command);
            m.permissions.emplace(allow, Permission{allow, {command}, {}});
            m.permissions.emplace(deny, Permission{deny, {}, {command}});
        }
        manifests.emplace(m.name, std::move(m));
    }
    return manifests;
}

Result<GrantContext> make_remote_context(std::string_view url_pattern) {
    auto pattern = UrlPattern::create(url_pattern);
    // Has to be checked before the pattern is dereferenced below; a pattern that does not parse
    // passes its error on and no context is made.
    if (!pattern)
        return std::unexpected(pattern.error());
    return GrantContext{GrantContext::Kind::Remote, std::string(url_pattern),
                        std::make_shared<const UrlPattern>(std::move(*pattern))};
}

// Resolves names to commands once, so that a lookup needs only the command key. For example,
// "core:event:default" splits into "core:event" and "default", the set leads to "allow-listen",
// that permission allows "listen", and the grant lands in the allowed table under
// "plugin:event|listen". A name that matches nothing adds no entry and raises no error.
PermissionTables derive_tables(Manifests manifests, const std::vector<Capability>& capabilities) {
    PermissionTables tables;
    for (const auto& capability : capabilities) {
        // One grant describes the whole capability, and a copy of it goes under each command the
        // capability reaches.
        const Grant grant{capability.context, capability.windows, capability.webviews,
                          std::nullopt};
        auto add = [&](CommandTable& table, std::string_view manifest, const std::string& command) {
            // Indexing creates the list on first use. Grants add up: several capabilities can
            // share a key, and a command reached twice by one capability gets its grant twice.
            table["plugin:" + std::string(key_extension(manifest)) + "|" + command].push_back(
                grant);
        };
        // Expands "manifest:set" (or a member of `manifest`) down to permissions.
        std::function<void(std::string_view, std::string_view)> expand =
            [&](std::string_view manifest_name, std::string_view member) {
                // Splits at the last colon because manifest names contain colons themselves:
                // "core:window:default" must give "core:window" and "default", not "core" and the
                // rest. Without a colon, the manifest passed in by the caller stays in force,
                // which is how set members find their own manifest.
                const auto colon = member.rfind(':');
                if (colon != std::string_view::npos) {
                    // Both parts are cut from member, so the manifest name has to be taken before
                    // member is overwritten.
                    manifest_name = member.substr(0, colon);
                    member = member.substr(colon + 1);
                }
                auto m = manifests.find(manifest_name);
                if (m == manifests.end())
                    return;
                // A set expands by recursion, so "core:default" reaches the default sets of the
                // other core manifests and then their permissions. The built-in sets end there
                // because none refers back to "core"; a cycle between sets would recurse without
                // end.
                if (member == m->second.default_set.identifier) {
                    for (const auto& inner : m->second.default_set.members)
                        expand(manifest_name, inner);
                    return;
                }
                auto p = m->second.permissions.find(member);
                if (p == m->second.permissions.end())
                    return;
                // A built-in permission fills just one of the two lists, so "allow-close" adds to
                // the allowed table and "deny-close" to the denied one.
                for (const auto& c : p->second.allow)
                    add(tables.allowed, manifest_name, c);
                for (const auto& c : p->second.deny)
                    add(tables.denied, manifest_name, c);
            };
        // Starts with an empty manifest name, so an entry in a capability needs its prefix:
        // "process:allow-exit" resolves, but a bare "allow-exit" finds no built-in manifest.
        for (const auto& permission : capability.permissions)
            expand("", permission);
    }
    // Moved only after the loop, since expand looks names up in manifests until the last
    // capability is done.
    tables.manifests = std::move(manifests);
    return tables;
}

}  // namespace lv::config
