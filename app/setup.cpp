/*
 * Connects the start-up hook and the later-launch callback to the tray, deep-link and window code.
 */
#include "app/setup.h"

#include "app/deep_link_routing.h"
#include "app/main_window.h"
#include "app/tray.h"

namespace lv::app {

Result<void> setup_hook(bridge::Runtime& shell) {
    // A tray error ends the set-up before deep-link routing is subscribed.
    if (auto ok = setup_tray(shell); !ok)
        return ok;
    subscribe_deep_link_routing(shell);
    return {};
}

void single_instance_callback(bridge::Runtime& shell, const std::vector<std::string>& args,
                              const std::string& /*cwd*/) {
    for (const auto& arg : args) {
        if (arg.size() >= kDeepLinkPrefix.size() && arg.starts_with(kDeepLinkPrefix)) {
            handle_deep_link(shell, arg);
            break;
        }
    }
    // Runs with or without a link among the arguments.
    show_main(shell);
}

}  // namespace lv::app
