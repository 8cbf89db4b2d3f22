#pragma once

#include <optional>
#include <string_view>

namespace lv::bridge {

// Where a command key leads: "plugin:window|inner_size" names the command
// `inner_size` of the extension `window`.
struct Route {
    std::string_view extension;
    std::string_view command;

    friend bool operator==(const Route&, const Route&) = default;
};

// The route of `key`, or nothing when the key names no extension (the
// application defines no commands of its own). The command is empty without
// a "|", and ends at a second one. The views point into `key`.
std::optional<Route> route_command(std::string_view key);

}  // namespace lv::bridge
