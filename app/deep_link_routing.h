#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/runtime.h"
#include "config/config.h"

namespace lv::app {

// Compared byte for byte: letter case counts.
inline constexpr std::string_view kDeepLinkPrefix = "lumevarde://";

// The web origin, without a trailing slash: the main window's URL without its
// final "/". Empty when the configuration has no main window.
std::string deep_link_base(const config::Config& config);

// Where `text` leads under `base`: the base followed by the rest of the deep
// link as a path (host part as the first segment, query and fragment kept),
// by plain concatenation. Nothing when `text` is not a deep link.
std::optional<std::string> deep_link_target(std::string_view base, std::string_view text);

// Opens the page of deep link `text` in the main window and brings the window
// forward: unminimize, show, navigate (only when the target parses as a URL),
// set focus, each failure ignored. Does nothing for a text that is not a deep
// link or without a main window. Any thread; the window work happens on the
// main thread, after window requests made earlier.
void handle_deep_link(bridge::Runtime& shell, std::string_view text);

// The URLs of a deep-link event payload: a JSON array of strings that each
// parse as a URL, in their serialised form. Nothing when the payload is
// anything else.
std::optional<std::vector<std::string>> deep_link_event_urls(std::string_view payload);

// The setup hook's deep-link part: subscribes routing to "deep-link://new-url"
// for the life of the application. Stops the process when the deep-link
// extension's state is missing. Main thread.
void subscribe_deep_link_routing(bridge::Runtime& shell);

}  // namespace lv::app
