#pragma once

#include <optional>
#include <string>

#include "platform/types.h"

namespace lv::platform {

// What a new window and its webview are made with: only what the platform
// applies. The configuration's full window record (config/window_options.h)
// is reduced to this where windows are made.
struct WindowSpec {
    std::string label = "main";
    std::string title;
    // Logical pixels.
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    // Centred on its monitor, or at x, y when both are given.
    bool center = false;
    std::optional<double> x;
    std::optional<double> y;

    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    bool focusable = true;
    bool visible_on_all_workspaces = false;
    bool maximized = false;
    bool fullscreen = false;
    bool visible = true;
    // Takes the focus when shown.
    bool focus = true;
    std::optional<Theme> theme;
    std::optional<Color> background_color;

    // The webview's own settings.
    std::optional<std::string> user_agent;
    bool javascript_disabled = false;
    bool devtools = false;
    // The shell takes file drops instead of the page.
    bool drag_drop_enabled = true;

    friend bool operator==(const WindowSpec&, const WindowSpec&) = default;
};

}  // namespace lv::platform
