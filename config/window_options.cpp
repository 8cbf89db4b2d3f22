/*
 * Copies the window settings the platform can act on from the full configuration record into its
 * creation spec. Values go across unchanged, except that an unset devtools becomes false.
 */
#include "config/window_options.h"

namespace lv::config {

platform::WindowSpec window_spec(const WindowOptions& o) {
    // The initialisers must keep the order in which WindowSpec declares its members, or this does
    // not compile. A field added to WindowOptions compiles without an entry here and then does not
    // reach the spec.
    return {
        .label = o.label,
        .title = o.title,
        .width = o.width,
        .height = o.height,
        .min_width = o.min_width,
        .min_height = o.min_height,
        .max_width = o.max_width,
        .max_height = o.max_height,
        .center = o.center,
        .x = o.x,
        .y = o.y,
        .resizable = o.resizable,
        .maximizable = o.maximizable,
        .minimizable = o.minimizable,
        .closable = o.closable,
        .decorations = o.decorations,
        .always_on_top = o.always_on_top,
        .always_on_bottom = o.always_on_bottom,
        .skip_taskbar = o.skip_taskbar,
        .focusable = o.focusable,
        .visible_on_all_workspaces = o.visible_on_all_workspaces,
        .maximized = o.maximized,
        .fullscreen = o.fullscreen,
        .visible = o.visible,
        .focus = o.focus,
        .theme = o.theme,
        .background_color = o.background_color,
        .user_agent = o.user_agent,
        .javascript_disabled = o.javascript_disabled,
        .devtools = o.devtools.value_or(false),
        .drag_drop_enabled = o.drag_drop_enabled,
    };
}

}  // namespace lv::config
