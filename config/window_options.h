/*
 * Holds one window's settings as plain values, each with the default that applies when the
 * configuration leaves it out. WindowOptions gathers the smaller types above it, and window_spec()
 * turns it into the shorter record that the platform takes. Nothing here checks values or compares
 * fields with each other. An empty optional means the setting was not given, which differs from a
 * given false or zero.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/types.h"
#include "platform/window_creation.h"

namespace lv::config {

using platform::Color;
using platform::LogicalPosition;
using platform::LogicalSize;
using platform::Theme;

// What a window loads: a URL outside the shell, a path on the shell's own
// local origin, or a URL of a custom scheme.
struct WindowUrl {
    enum class Kind { External, App, CustomProtocol };
    // A default WindowUrl is the page index.html on the local origin. Code that sets kind to
    // External or CustomProtocol must set value too, or the path stays behind as the URL.
    Kind kind = Kind::App;
    std::string value = "index.html";

    // Kind counts too: the same text as App and as External is unequal.
    friend bool operator==(const WindowUrl&, const WindowUrl&) = default;
};

enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };

struct PreventOverflow {
    bool enabled = false;
    std::optional<LogicalSize> margin;
};

struct WindowEffects {
    std::vector<std::string> effects;
    std::optional<std::string> state;
    std::optional<double> radius;
    std::optional<Color> color;
};

// One window of the configuration, every field in the order of the record.
// Defaults are the record's defaults; the configuration sets what differs.
struct WindowOptions {
    std::string label = "main";
    // window_spec() does not carry create, url, parent or zoom_hotkeys_enabled, so code that needs
    // them must take them from this record.
    bool create = true;
    WindowUrl url;
    std::optional<std::string> user_agent;
    bool drag_drop_enabled = true;
    bool center = false;
    // x and y are independent of each other and of center: window_spec() hands over all three as
    // they stand and settles no conflict between them.
    std::optional<double> x;
    std::optional<double> y;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<PreventOverflow> prevent_overflow;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    std::string title = "Lumevarde";
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool always_on_bottom = false;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    std::optional<std::string> window_classname;
    std::optional<Theme> theme;
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    std::optional<LogicalPosition> traffic_light_position;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    std::optional<std::string> tabbing_identifier;
    std::optional<std::string> additional_browser_args;
    bool shadow = true;
    std::optional<WindowEffects> window_effects;
    bool incognito = false;
    std::optional<std::string> parent;
    std::optional<std::string> proxy_url;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    // Three states here: unset, on and off. window_spec() folds unset into off, so the difference
    // is lost in the platform's record.
    std::optional<bool> devtools;
    std::optional<Color> background_color;
    std::optional<BackgroundThrottling> background_throttling;
    bool javascript_disabled = false;
    bool allow_link_preview = true;
    bool disable_input_accessory_view = false;
    std::optional<std::string> data_directory;
    std::optional<std::array<uint8_t, 16>> data_store_identifier;
    ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
    std::optional<std::string> activity_name;
    std::optional<std::string> created_by_activity_name;
    std::optional<std::string> requested_by_scene_identifier;
    bool general_autofill_enabled = true;
};

// The part of `options` that the platform applies when it makes the window.
platform::WindowSpec window_spec(const WindowOptions& options);

}  // namespace lv::config
