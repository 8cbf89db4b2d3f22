/*
 * Splits a prefixed command key into views of its extension and command.
 */
#include "bridge/route.h"

namespace lv::bridge {

std::optional<Route> route_command(std::string_view key) {
    constexpr std::string_view prefix = "plugin:";
    if (!key.starts_with(prefix))
        return std::nullopt;
    const std::string_view rest = key.substr(prefix.size());
    const auto bar = rest.find('|');
    // Without a bar the count is npos, which takes all of `rest`; the same holds for the second
    // cut below.
    const std::string_view extension = rest.substr(0, bar);
    std::string_view command = bar == std::string_view::npos ? "" : rest.substr(bar + 1);
    command = command.substr(0, command.find('|'));
    return Route{extension, command};
}

}  // namespace lv::bridge
