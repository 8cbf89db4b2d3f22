// The handlers registered are the page API's table: a handler for every
// command it serves or ignores, none for the commands it does not serve, and
// no handler outside it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "bridge/access.h"
#include "bridge/commands/core.h"
#include "bridge/process_extension.h"
#include "config/page_api.h"
#include "config/permissions.h"
#include "launch/deep_link.h"
#include "launch/single_instance.h"
#include "update/updater.h"

namespace lv::bridge {
namespace {

// The command keys of every extension the shipped program registers.
const std::set<std::string>& handled_keys() {
    // The lambda runs once, on the first call, and later calls return the same set. The extensions
    // die when it returns, so the keys are built as strings of their own and nothing in the set
    // points back into a command table.
    static const std::set<std::string> keys = [] {
        auto extensions = core_extensions("linux");
        extensions.push_back(launch::single_instance_extension(
            [](Runtime&, std::vector<std::string>, std::string) {}));
        extensions.push_back(process_extension());
        extensions.push_back(update::updater_extension());
        extensions.push_back(launch::deep_link_extension());
        std::set<std::string> out;
        for (const auto& extension : extensions) {
            // An extension without commands gives a null table here and adds no key. For the
            // others the key takes the form `plugin:EXTENSION|COMMAND`, which must match the
            // spelling of `command.key` exactly for the lookups below to work.
            if (const CommandTable* table = extension->commands()) {
                for (const auto& name : table->names())
                    out.insert("plugin:" + extension->name() + "|" + name);
            }
        }
        return out;
    }();
    return keys;
}

TEST(CommandNames, TheHandlersAreThePageApiTable) {
    std::set<std::string> table;
    for (const auto& command : config::page_commands()) {
        table.insert(command.key);
        const bool handled = handled_keys().contains(command.key);
        // Comparing the two booleans checks both directions at once: a command that is served or
        // ignored but has no handler fails, and so does a NotServed command that has one.
        EXPECT_EQ(handled, command.serving != config::Serving::NotServed)
            << command.key << (handled ? " has a handler" : " has no handler");
    }
    // With no handlers at all the loop below would pass without checking anything.
    ASSERT_FALSE(handled_keys().empty());
    for (const auto& key : handled_keys()) {
        // The channel fetch is the transport's own, open to every page.
        if (key != kChannelFetchCommand) {
            EXPECT_TRUE(table.contains(key)) << key << " is not in the page API";
        }
    }
}

TEST(CommandNames, EveryCommandOfTheTableCanBeAllowedAndDenied) {
    std::set<std::string> allowable, deniable;
    for (const auto& [name, manifest] : config::built_in_manifests()) {
        for (const auto& [identifier, permission] : manifest.permissions) {
            // Manifests list bare command names, so each is put into the same key form as the page
            // API before it is compared. The extension part comes from `key_extension`, not from
            // the manifest name as it stands.
            const auto key = [&](const std::string& command) {
                return "plugin:" + std::string(config::key_extension(name)) + "|" + command;
            };
            for (const auto& command : permission.allow)
                allowable.insert(key(command));
            for (const auto& command : permission.deny)
                deniable.insert(key(command));
        }
    }
    // This loop takes in the NotServed commands too: every entry of the table needs an allowing
    // and a denying permission, whether or not a handler exists.
    for (const auto& command : config::page_commands()) {
        EXPECT_TRUE(allowable.contains(command.key)) << command.key;
        EXPECT_TRUE(deniable.contains(command.key)) << command.key;
    }
    // A built-in grant may only name a command that some manifest permission allows, so a misspelt
    // key in the grants fails here.
    const auto granted = config::built_in_permissions();
    for (const auto& [key, grants] : granted.allowed)
        EXPECT_TRUE(allowable.contains(key)) << key;
}

}  // namespace
}  // namespace lv::bridge
