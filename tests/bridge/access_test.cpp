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

TEST(Permissions, TheWrittenTablesEqualTheDerivation) {
    auto derived =
        config::derive_tables(config::built_in_manifests(), {config::built_in_capability()});
    const auto& built_in = tables();
    EXPECT_EQ(derived.allowed, built_in.allowed);
    EXPECT_EQ(derived.denied, built_in.denied);
    EXPECT_EQ(built_in.allowed.size(), 99u);
    EXPECT_TRUE(built_in.denied.empty());
    const config::Grant main_only{
        {config::GrantContext::Kind::Local, {}}, {"main"}, {}, std::nullopt};
    for (const auto& [key, grants] : built_in.allowed) {
        EXPECT_EQ(grants, std::vector<config::Grant>{main_only}) << key;
    }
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

TEST(Access, RemoteGrantsMatchNothingYet) {
    config::PermissionTables t;
    t.allowed["plugin:app|version"] = {
        {{config::GrantContext::Kind::Remote, "https://app.lumevarde.com/*"},
         {"*"},
         {},
         std::nullopt}};
    EXPECT_FALSE(resolve_access(t, "plugin:app|version", "main", "main", remote()));
    EXPECT_FALSE(resolve_access(t, "plugin:app|version", "main", "main", local()));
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

}  // namespace
}  // namespace lv::bridge
