#include <gtest/gtest.h>

#include <set>
#include <string>

#include "bridge/access.h"
#include "bridge/commands/core.h"
#include "bridge/process_extension.h"
#include "config/permissions.h"
#include "launch/deep_link.h"
#include "launch/single_instance.h"
#include "update/updater.h"

namespace lv::bridge {
namespace {

// The command keys of every extension the shipped program registers.
const std::set<std::string>& handled_keys() {
    static const std::set<std::string> keys = [] {
        auto extensions = core_extensions("linux");
        extensions.push_back(launch::single_instance_extension(
            [](Runtime&, std::vector<std::string>, std::string) {}));
        extensions.push_back(process_extension());
        extensions.push_back(update::updater_extension());
        extensions.push_back(launch::deep_link_extension());
        std::set<std::string> out;
        for (const auto& extension : extensions) {
            if (const CommandTable* table = extension->commands()) {
                for (const auto& name : table->names())
                    out.insert("plugin:" + extension->name() + "|" + name);
            }
        }
        return out;
    }();
    return keys;
}

// Commands the permission tables know that this platform deliberately serves
// no handler for (calls get "Command <name> not found"): app listeners, the
// macOS devtools toggle, mobile activity and scene names, Windows overlay
// icons.
const std::set<std::string> kNotServedHere = {
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:webview|internal_toggle_devtools",
    "plugin:window|activity_name",
    "plugin:window|scene_identifier",
    "plugin:window|set_overlay_icon",
};

std::string key_of(std::string_view manifest, std::string_view command) {
    return "plugin:" + std::string(config::key_extension(manifest)) + "|" + std::string(command);
}

TEST(CommandNames, EveryGrantedCommandHasAHandler) {
    const auto tables = config::built_in_permissions();
    ASSERT_FALSE(tables.allowed.empty());
    for (const auto& [key, grants] : tables.allowed) {
        if (!kNotServedHere.contains(key)) {
            EXPECT_TRUE(handled_keys().contains(key)) << key << " is granted but has no handler";
        }
    }
}

TEST(CommandNames, TheCommandsLeftWithoutAHandlerHaveNone) {
    for (const auto& key : kNotServedHere)
        EXPECT_FALSE(handled_keys().contains(key)) << key << " has a handler now";
}

TEST(CommandNames, EveryPermissionNamesAHandledCommand) {
    for (const auto& [name, manifest] : config::built_in_manifests()) {
        for (const auto& [identifier, permission] : manifest.permissions) {
            for (const auto* commands : {&permission.allow, &permission.deny}) {
                for (const auto& command : *commands) {
                    const auto key = key_of(name, command);
                    if (!kNotServedHere.contains(key)) {
                        EXPECT_TRUE(handled_keys().contains(key)) << identifier;
                    }
                }
            }
        }
    }
}

TEST(CommandNames, EveryHandlerCanBeAllowedAndDenied) {
    std::set<std::string> allowable, deniable;
    for (const auto& [name, manifest] : config::built_in_manifests()) {
        for (const auto& [identifier, permission] : manifest.permissions) {
            for (const auto& command : permission.allow)
                allowable.insert(key_of(name, command));
            for (const auto& command : permission.deny)
                deniable.insert(key_of(name, command));
        }
    }
    ASSERT_FALSE(handled_keys().empty());
    for (const auto& key : handled_keys()) {
        // The channel fetch is the transport's own, open to every page.
        if (key == kChannelFetchCommand)
            continue;
        EXPECT_TRUE(allowable.contains(key)) << key << " has no permission that allows it";
        EXPECT_TRUE(deniable.contains(key)) << key << " has no permission that denies it";
    }
}

}  // namespace
}  // namespace lv::bridge
