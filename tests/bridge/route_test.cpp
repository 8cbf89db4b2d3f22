#include "bridge/route.h"

#include <gtest/gtest.h>

namespace lv::bridge {
namespace {

TEST(Route, CommandKeysLeadToTheirExtensionAndCommand) {
    const struct {
        const char* key;
        std::optional<Route> route;
    } cases[] = {
        {"plugin:window|inner_size", Route{"window", "inner_size"}},
        {"plugin:deep-link|get_current", Route{"deep-link", "get_current"}},
        {"plugin:__SHELL_CHANNEL__|fetch", Route{"__SHELL_CHANNEL__", "fetch"}},
        // A second bar ends the command name.
        {"plugin:window|inner_size|extra", Route{"window", "inner_size"}},
        // No bar: an extension without a command, which no table holds.
        {"plugin:window", Route{"window", ""}},
        {"plugin:|inner_size", Route{"", "inner_size"}},
        {"plugin:", Route{"", ""}},
        // The application's own commands: there are none to route to.
        {"greet", std::nullopt},
        {"", std::nullopt},
        {"Plugin:window|inner_size", std::nullopt},
        {" plugin:window|inner_size", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(route_command(c.key), c.route) << c.key;
}

}  // namespace
}  // namespace lv::bridge
