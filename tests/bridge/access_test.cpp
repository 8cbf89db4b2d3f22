#include "bridge/access.h"

#include <gtest/gtest.h>

#include <set>

namespace lv::bridge {
namespace {

const config::PermissionTables& tables() {
    static const auto t = config::built_in_permissions();
    return t;
}

PageOrigin local() {
    return {PageOrigin::Kind::Local, {}};
}
PageOrigin remote() {
    return {PageOrigin::Kind::Remote, "https://app.lumevarde.com/"};
}

// Today's grants, by extension: the shipped capabilities file must derive
// exactly these.
const std::vector<std::pair<const char*, std::vector<const char*>>>& expected_local_grants() {
    static const std::vector<std::pair<const char*, std::vector<const char*>>> expected = {
        {"app",
         {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener",
          "remove_listener", "supports_multiple_windows"}},
        {"event", {"listen", "unlisten", "emit", "emit_to"}},
        {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"menu",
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
          "set_icon"}},
        {"path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
          "is_absolute"}},
        {"resources", {"close"}},
        {"tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
          "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
          "set_show_menu_on_left_click"}},
        {"webview",
         {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
        {"window", {"get_all_windows",    "scale_factor",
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
        {"deep-link", {"get_current"}},
        {"process", {"exit", "restart"}},
        {"updater", {"check", "download", "install", "download_and_install"}},
    };
    return expected;
}

TEST(Permissions, TheShippedCapabilitiesDeriveTheNinetyNineLocalGrants) {
    const auto& built_in = tables();
    EXPECT_EQ(built_in.allowed.size(), 99u);
    EXPECT_TRUE(built_in.denied.empty());
    const config::Grant main_only{
        {config::GrantContext::Kind::Local, {}}, {"main"}, {}, std::nullopt};
    size_t listed = 0;
    for (const auto& [extension, commands] : expected_local_grants()) {
        for (const char* command : commands) {
            const auto key = "plugin:" + std::string(extension) + "|" + command;
            ASSERT_TRUE(built_in.allowed.contains(key)) << key;
            EXPECT_EQ(built_in.allowed.at(key), std::vector<config::Grant>{main_only}) << key;
            ++listed;
        }
    }
    EXPECT_EQ(listed, 99u);
    EXPECT_EQ(built_in.manifests.size(), 13u);
}

TEST(Permissions, ManifestsFollowTheAllowDenyRule) {
    const auto manifests = config::built_in_manifests();
    EXPECT_EQ(manifests.size(), 13u);
    const std::pair<const char*, size_t> sizes[] = {
        {"core", 0},          {"core:app", 15},    {"core:event", 4},     {"core:image", 5},
        {"core:menu", 22},    {"core:path", 8},    {"core:resources", 1}, {"core:tray", 12},
        {"core:webview", 18}, {"core:window", 78}, {"deep-link", 4},      {"process", 2},
        {"updater", 4},
    };
    for (const auto& [name, commands] : sizes) {
        ASSERT_TRUE(manifests.contains(name)) << name;
        EXPECT_EQ(manifests.at(name).permissions.size(), commands * 2) << name;
    }
    const auto& p = manifests.at("core:menu").permissions.at("allow-set-as-app-menu");
    EXPECT_EQ(p.allow, std::vector<std::string>{"set_as_app_menu"});
    EXPECT_TRUE(p.deny.empty());
    EXPECT_EQ(manifests.at("core:menu").permissions.at("deny-set-as-app-menu").deny,
              std::vector<std::string>{"set_as_app_menu"});
}

TEST(Access, Decisions) {
    struct Case {
        const char* command;
        const char* window;
        PageOrigin origin;
        bool allowed;
    };
    const Case cases[] = {
        {"plugin:window|inner_size", "main", local(), true},
        {"plugin:window|inner_size", "main", remote(), false},
        {"plugin:window|set_size", "main", local(), false},     // outside every default set
        {"plugin:window|inner_size", "other", local(), false},  // another window
        {"plugin:window|inner_size", "main2", local(), false},  // whole-label glob
        {"plugin:nosuch|thing", "main", local(), false},        // no manifest
        {"plugin:windowinner_size", "main", local(), false},    // malformed key
        {"plugin:__SHELL_CHANNEL__|fetch", "any", remote(), true},
        {"plugin:updater|check", "main", remote(), false},
        {"plugin:process|restart", "main", remote(), false},
        {"plugin:process|restart", "main", local(), true},
        {"my_command", "main", local(), true},  // application command, local
        {"my_command", "main", remote(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " in " + c.window);
        auto result = resolve_access(tables(), c.command, c.window, c.window, c.origin);
        EXPECT_EQ(result.has_value(), c.allowed);
        if (!result) {
            EXPECT_EQ(result.error().message,
                      "Command " + std::string(c.command) + " not allowed by ACL");
        }
    }
}

TEST(Access, RemoteGrantsMatchRemotePagesWhoseFullUrlTheirPatternMatches) {
    config::PermissionTables t = tables();
    auto context = config::make_remote_context("https://app.lumevarde.com/app/*");
    ASSERT_TRUE(context) << context.error().message;
    t.allowed["plugin:deep-link|get_current"].push_back({*context, {"main"}, {}, std::nullopt});
    const auto page = [](const char* url) { return PageOrigin{PageOrigin::Kind::Remote, url}; };
    struct Case {
        const char* command;
        const char* window;
        PageOrigin origin;
        bool allowed;
    };
    const Case cases[] = {
        {"plugin:deep-link|get_current", "main", page("https://app.lumevarde.com/app/"), true},
        {"plugin:deep-link|get_current", "main", page("https://app.lumevarde.com/app/x?q#f"), true},
        {"plugin:deep-link|get_current", "main", page("https://app.lumevarde.com/other/"), false},
        {"plugin:deep-link|get_current", "main", page("https://app.lumevarde.com/"), false},
        {"plugin:deep-link|get_current", "main", page("https://evil.example/app/"), false},
        {"plugin:deep-link|get_current", "main", page("http://app.lumevarde.com/app/"), false},
        {"plugin:deep-link|get_current", "main", page("https://app.lumevarde.com:8443/app/"),
         false},
        {"plugin:deep-link|get_current", "main", page("not a url"), false},
        {"plugin:deep-link|get_current", "other", page("https://app.lumevarde.com/app/"), false},
        {"plugin:deep-link|get_current", "main", local(), true},  // its local grant
        {"plugin:app|version", "main", page("https://app.lumevarde.com/app/"), false},
        {"plugin:deep-link|is_registered", "main", page("https://app.lumevarde.com/app/"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.command << " from " << c.origin.url);
        auto result = resolve_access(t, c.command, c.window, c.window, c.origin);
        EXPECT_EQ(result.has_value(), c.allowed);
        if (result) {
            // Only the grants that matched reach the command.
            EXPECT_EQ(result->size(), 1u);
            EXPECT_EQ(result->front().context.kind, c.origin.kind == PageOrigin::Kind::Local
                                                        ? config::GrantContext::Kind::Local
                                                        : config::GrantContext::Kind::Remote);
        } else {
            EXPECT_EQ(result.error().message,
                      "Command " + std::string(c.command) + " not allowed by ACL");
        }
    }
    // A remote grant never serves a local page, and one whose pattern did
    // not compile serves nobody.
    config::PermissionTables remote_only;
    remote_only.allowed["plugin:app|version"] = {
        {*context, {"*"}, {}, std::nullopt},
        {{config::GrantContext::Kind::Remote, "https://*", nullptr}, {"*"}, {}, std::nullopt}};
    EXPECT_FALSE(resolve_access(remote_only, "plugin:app|version", "main", "main", local()));
    EXPECT_FALSE(resolve_access(remote_only, "plugin:app|version", "main", "main",
                                page("https://x.example/")));
}

TEST(Access, DeniedEntriesWin) {
    config::PermissionTables t = tables();
    t.denied["plugin:app|version"] = t.allowed["plugin:app|version"];
    EXPECT_FALSE(resolve_access(t, "plugin:app|version", "main", "main", local()));
}

TEST(Glob, MatchesWholeLabels) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"main", "main", true},  {"main", "main2", false},  {"main", "xmain", false},
        {"*", "anything", true}, {"*", "", true},           {"win-*", "win-3", true},
        {"win-*", "win", false}, {"w?n", "win", true},      {"w?n", "wn", false},
        {"*a*b", "xaxxb", true}, {"*a*b", "xaxxbc", false}, {"", "", true},
    };
    for (const auto& [pattern, label, expected] : cases) {
        EXPECT_EQ(glob_match(pattern, label), expected) << pattern << " vs " << label;
    }
}

TEST(Origin, ClassifiesPages) {
    const auto app = *Url::parse("shell://localhost");
    const std::set<std::string, std::less<>> custom = {"myapp"};
    const std::pair<const char*, bool> cases[] = {
        {"shell://localhost", true},        {"shell://localhost/index.html?x#y", true},
        {"shell://other", false},           {"https://app.lumevarde.com", false},
        {"http://127.0.0.1:8080/x", false}, {"myapp://anything", true},
        {"ipc://localhost", false},
    };
    for (const auto& [url, is_local] : cases) {
        const auto origin = classify_origin(*Url::parse(url), app, custom);
        EXPECT_EQ(origin.kind == PageOrigin::Kind::Local, is_local) << url;
        if (!is_local) {
            EXPECT_EQ(origin.url, Url::parse(url)->href());
        }
    }
}

TEST(Origin, ARemotePageTakesThePathOfTheViewOnlyWithinItsOwnOrigin) {
    const auto app = *Url::parse("shell://localhost");
    const auto origin = *Url::parse("https://app.lumevarde.com");
    const std::pair<const char*, const char*> cases[] = {
        {"https://app.lumevarde.com/app/x?q#f", "https://app.lumevarde.com/app/x?q#f"},
        {"https://evil.example/app/", "https://app.lumevarde.com/"},  // another origin
        {"http://app.lumevarde.com/app/", "https://app.lumevarde.com/"},
        {"https://app.lumevarde.com:444/app/", "https://app.lumevarde.com/"},
        {"https://app.lumevarde.com:443/app/", "https://app.lumevarde.com/app/"},
        {"not a url", "https://app.lumevarde.com/"},
        {"", "https://app.lumevarde.com/"},
    };
    for (const auto& [view, expected] : cases) {
        const auto classified = classify_origin(origin, app, {}, view);
        EXPECT_EQ(classified.kind, PageOrigin::Kind::Remote) << view;
        EXPECT_EQ(classified.url, expected) << view;
    }
    // A local page stays local whatever the view shows.
    EXPECT_EQ(classify_origin(*Url::parse("shell://localhost"), app, {}, "https://x.example/").kind,
              PageOrigin::Kind::Local);
}

}  // namespace
}  // namespace lv::bridge
