/*
 * Answers page commands that read, change and create windows. Getters, actions and setters are
 * bound through TargetedCommands, which hands each handler its target window; commands that need
 * other arguments or the page's resources are added to the table by hand. Lengths from the page
 * become logical units by the target window's scale factor. The badge and progress commands go to
 * one launcher entry shared by all windows. Window creation is a function of its own because the
 * webview extension uses it too.
 */
#include <functional>
#include <memory>

#include "base/log.h"
#include "bridge/commands/core.h"
#include "bridge/commands/image_value.h"
#include "bridge/commands/launcher_badge.h"
#include "bridge/commands/window_target.h"
#include "bridge/commands/window_values.h"
#include "bridge/scripts.h"
#include "config/identifier.h"
#include "platform/display.h"
#include "platform/launcher_entry.h"

namespace lv::bridge {
namespace {

using platform::Window;

// Having no monitor is a normal answer, null for the page, and not an error.
Json optional_monitor(const std::optional<platform::Monitor>& monitor) {
    return monitor ? monitor_json(*monitor) : Json();
}

// Looks only at the current state. Unlike internal_toggle_maximize, it does not ask whether the
// window is resizable or maximizable.
Result<void> toggle_maximize(Window& w) {
    return w.is_maximized() ? w.unmaximize() : w.maximize();
}

// The drag-region double click: a window the user may not resize keeps its
// size, and one that may not be maximized can only be restored.
Result<void> internal_toggle_maximize(Window& w) {
    // Doing nothing counts as success, so the page gets no error for a double click that has no
    // effect.
    if (!w.is_resizable())
        return {};
    // This has to come before the is_maximizable check: a window that was maximized and then lost
    // that permission could otherwise not be restored.
    if (w.is_maximized())
        return w.unmaximize();
    if (w.is_maximizable())
        return w.maximize();
    return {};
}

// Changes one pair of limits and keeps the other by reading all four, editing the copy and writing
// it back. With a minimum of 200 by 100 and a maximum of 800 by 600, a call for the minimum
// without a size leaves just the maximum.
Result<void> set_min_or_max(Window& w, const std::optional<SizeValue>& size, bool minimum) {
    auto limits = w.size_limits();
    // These references point into the local copy, so the window sees no change until
    // set_size_limits is called.
    auto& width = minimum ? limits.min_width : limits.max_width;
    auto& height = minimum ? limits.min_height : limits.max_height;
    if (size) {
        const auto logical = size->to_logical(w.scale_factor());
        width = logical.width;
        height = logical.height;
    } else {
        width.reset();
        height.reset();
    }
    return w.set_size_limits(limits);
}

// Replaces all four limits at once, unlike set_min_or_max: a length the page leaves out clears
// that limit instead of keeping its old value.
Result<void> set_constraints(Window& w, const SizeConstraints& c) {
    const double scale = w.scale_factor();
    // Maps an absent length to an absent limit, so that it is not mistaken for a limit of 0. A
    // physical length of 300 at scale factor 1.5 becomes 200.
    auto logical = [scale](const std::optional<PixelLength>& length) -> std::optional<double> {
        if (!length)
            return std::nullopt;
        return length->to_logical(scale);
    };
    // The values are positional: minimum width, minimum height, maximum width, maximum height.
    // Swapping two of them would still compile.
    return w.set_size_limits(
        {logical(c.min_width), logical(c.min_height), logical(c.max_width), logical(c.max_height)});
}

}  // namespace

// Creates a window with its webview from a window configuration record;
// shared with the webview extension's create_webview_window.
Result<Body> create_window_command(Invocation& call, CreatedObject object) {
    // The options are read and checked as a whole first, so a malformed record fails before a
    // window is looked up or created.
    LV_TRY_ASSIGN(auto options, call.arg<config::WindowOptions>("options"));
    // A window and its webview share the label; the text names what the page
    // asked for.
    if (object == CreatedObject::WebviewWindow && call.shell.windows().find(options.label))
        return fail("a webview with label `" + options.label + "` already exists");
    // For a plain window the check above is skipped, and a label already in use is left to
    // create() to deal with.
    LV_TRY(call.shell.windows().create(options));
    return Json();
}

std::unique_ptr<Extension> window_extension(const std::string& os_name) {
    CommandTable table;
    // This helper fills the table above, so each registration has to come before the table is
    // moved into the extension at the end.
    TargetedCommands c(table, ErrorCode::WindowNotFound);

    c.getter("scale_factor", [](Window& w) { return Json(w.scale_factor()); });
    c.getter("inner_position", [](Window& w) { return position_json(w.inner_position()); });
    c.getter("outer_position", [](Window& w) { return position_json(w.outer_position()); });
    c.getter("inner_size", [](Window& w) { return size_json(w.inner_size()); });
    c.getter("outer_size", [](Window& w) { return size_json(w.outer_size()); });
    c.getter("is_fullscreen", [](Window& w) { return Json(w.is_fullscreen()); });
    c.getter("is_minimized", [](Window& w) { return Json(w.is_minimized()); });
    c.getter("is_maximized", [](Window& w) { return Json(w.is_maximized()); });
    c.getter("is_focused", [](Window& w) { return Json(w.is_focused()); });
    c.getter("is_decorated", [](Window& w) { return Json(w.is_decorated()); });
    c.getter("is_resizable", [](Window& w) { return Json(w.is_resizable()); });
    c.getter("is_maximizable", [](Window& w) { return Json(w.is_maximizable()); });
    c.getter("is_minimizable", [](Window& w) { return Json(w.is_minimizable()); });
    c.getter("is_closable", [](Window& w) { return Json(w.is_closable()); });
    c.getter("is_visible", [](Window& w) { return Json(w.is_visible()); });
    c.getter("is_enabled", [](Window& w) { return Json(w.is_enabled()); });
    c.getter("is_always_on_top", [](Window& w) { return Json(w.is_always_on_top()); });
    c.getter("title", [](Window& w) { return Json(w.title()); });
    c.getter("theme", [](Window& w) { return Json(theme_name(w.theme())); });
    c.getter("current_monitor", [](Window& w) { return optional_monitor(w.current_monitor()); });
    // The answer does not depend on the window, yet the command is bound to a target like the
    // other getters and so needs one that exists.
    c.getter("primary_monitor",
             [](Window&) { return optional_monitor(platform::primary_monitor()); });
    c.getter("available_monitors", [](Window&) {
        Json list = Json::array();
        for (const auto& m : platform::available_monitors())
            list.push_back(monitor_json(m));
        return list;
    });
    // The coordinates are passed on as given, without scaling. A point for which no monitor is
    // found gives null, while a missing window is an error.
    table.add("monitor_from_point", Execution::Main, [](Invocation& call) -> Result<Body> {
        LV_TRY_ASSIGN(auto label, target_label(call));
        LV_TRY_ASSIGN(auto x, call.arg<double>("x"));
        LV_TRY_ASSIGN(auto y, call.arg<double>("y"));
        return on_window(call.shell, label, ErrorCode::WindowNotFound,
                         [&](Window&) -> Result<Body> {
                             return optional_monitor(platform::monitor_from_point(x, y));
                         });
    });
    table.add("cursor_position", Execution::Main, [](Invocation& call) -> Result<Body> {
        return on_target(call, ErrorCode::WindowNotFound, [](Window&) -> Result<Body> {
            // The platform may fail to tell the position; its error then becomes the command's
            // result, which is why this is not one of the plain getters.
            LV_TRY_ASSIGN(auto position, platform::cursor_position());
            return Json{{"x", position.x}, {"y", position.y}};
        });
    });

    c.action("center", [](Window& w) { return w.center(); });
    c.action("set_focus", [](Window& w) { return w.set_focus(); });
    c.action("maximize", [](Window& w) { return w.maximize(); });
    c.action("unmaximize", [](Window& w) { return w.unmaximize(); });
    c.action("minimize", [](Window& w) { return w.minimize(); });
    c.action("unminimize", [](Window& w) { return w.unminimize(); });
    c.action("show", [](Window& w) { return w.show(); });
    c.action("hide", [](Window& w) { return w.hide(); });
    c.action("close", [](Window& w) { return w.close(); });
    c.action("destroy", [](Window& w) { return w.destroy(); });
    c.action("start_dragging", [](Window& w) { return w.start_dragging(); });
    c.action("toggle_maximize", toggle_maximize);
    c.action("internal_toggle_maximize", internal_toggle_maximize);

    using Flag = std::function<Result<void>(Window&, const bool&)>;
    // The flag commands pass the page's boolean on unchanged, and what the window's setter returns
    // is the outcome of the command.
    c.setter<bool>("set_enabled", Flag([](Window& w, const bool& v) { return w.set_enabled(v); }));
    c.setter<bool>("set_resizable",
                   Flag([](Window& w, const bool& v) { return w.set_resizable(v); }));
    c.setter<bool>("set_maximizable",
                   Flag([](Window& w, const bool& v) { return w.set_maximizable(v); }));
    c.setter<bool>("set_minimizable",
                   Flag([](Window& w, const bool& v) { return w.set_minimizable(v); }));
    c.setter<bool>("set_closable",
                   Flag([](Window& w, const bool& v) { return w.set_closable(v); }));
    c.setter<bool>("set_decorations",
                   Flag([](Window& w, const bool& v) { return w.set_decorations(v); }));
    c.setter<bool>("set_always_on_top",
                   Flag([](Window& w, const bool& v) { return w.set_always_on_top(v); }));
    c.setter<bool>("set_always_on_bottom",
                   Flag([](Window& w, const bool& v) { return w.set_always_on_bottom(v); }));
    c.setter<bool>("set_fullscreen",
                   Flag([](Window& w, const bool& v) { return w.set_fullscreen(v); }));
    // Without separate fullscreen spaces, the simple form is the plain one.
    c.setter<bool>("set_simple_fullscreen",
                   Flag([](Window& w, const bool& v) { return w.set_fullscreen(v); }));
    c.setter<bool>("set_focusable",
                   Flag([](Window& w, const bool& v) { return w.set_focusable(v); }));
    c.setter<bool>("set_skip_taskbar",
                   Flag([](Window& w, const bool& v) { return w.set_skip_taskbar(v); }));
    c.setter<bool>("set_cursor_grab",
                   Flag([](Window& w, const bool& v) { return w.set_cursor_grab(v); }));
    c.setter<bool>("set_cursor_visible",
                   Flag([](Window& w, const bool& v) { return w.set_cursor_visible(v); }));
    c.setter<bool>("set_ignore_cursor_events",
                   Flag([](Window& w, const bool& v) { return w.set_ignore_cursor_events(v); }));
    c.setter<bool>("set_visible_on_all_workspaces", Flag([](Window& w, const bool& v) {
                       return w.set_visible_on_all_workspaces(v);
                   }));
    c.setter<std::string>("set_title",
                          [](Window& w, const std::string& v) { return w.set_title(v); });
    // The scale factor is read from the target window at the time of the call. At a factor of 2, a
    // physical size of 800 by 600 is set as 400 by 300.
    c.setter<SizeValue>("set_size", [](Window& w, const SizeValue& v) {
        return w.set_size(v.to_logical(w.scale_factor()));
    });
    // The last argument of set_min_or_max picks the pair: true for the minimum here, false for the
    // maximum below. A value without a size lifts the limit.
    c.setter<std::optional<SizeValue>>(
        "set_min_size",
        [](Window& w, const std::optional<SizeValue>& v) { return set_min_or_max(w, v, true); });
    c.setter<std::optional<SizeValue>>(
        "set_max_size",
        [](Window& w, const std::optional<SizeValue>& v) { return set_min_or_max(w, v, false); });
    c.setter<SizeConstraints>("set_size_constraints", set_constraints);
    c.setter<PositionValue>("set_position", [](Window& w, const PositionValue& v) {
        return w.set_position(v.to_logical(w.scale_factor()));
    });
    // The conversion uses the target window's scale factor, just as set_position does, although it
    // is the cursor that moves.
    c.setter<PositionValue>("set_cursor_position", [](Window& w, const PositionValue& v) {
        return w.set_cursor_position(v.to_logical(w.scale_factor()));
    });
    // The optional is handed through as it is, so a call without a colour still reaches the
    // window. The theme and attention commands below do the same.
    c.setter<std::optional<platform::Color>>(
        "set_background_color", [](Window& w, const std::optional<platform::Color>& v) {
            return w.set_background_color(v);
        });
    c.setter<std::optional<platform::Theme>>(
        "set_theme",
        [](Window& w, const std::optional<platform::Theme>& v) { return w.set_theme(v); });
    c.setter<CursorName>("set_cursor_icon",
                         [](Window& w, const CursorName& v) { return w.set_cursor_icon(v.css); });
    c.setter<platform::ResizeEdge>(
        "start_resize_dragging",
        [](Window& w, const platform::ResizeEdge& v) { return w.start_resize_dragging(v); });
    c.setter<std::optional<platform::Attention>>(
        "request_user_attention", [](Window& w, const std::optional<platform::Attention>& v) {
            return w.request_user_attention(v);
        });

    // Badges and progress belong to the application's launcher in the dock,
    // whichever window asks.
    auto launcher = std::make_shared<platform::LauncherEntry>(std::string(config::kDesktopEntry));
    // The three launcher handlers each hold a shared pointer to the same entry, which keeps it
    // alive as long as the commands and lets them see each other's changes. The window argument is
    // unused, but the target must still exist.
    c.setter<ProgressState>("set_progress_bar", [launcher](Window&, const ProgressState& v) {
        // The current progress goes in together with the request, because the new state can depend
        // on the old one; the result then replaces it.
        launcher->set_progress(launcher_progress(v, launcher->progress()));
        return Result<void>{};
    });
    // This command and set_badge_label write the same count, so whichever is called last decides
    // what is shown.
    c.setter<std::optional<int64_t>>("set_badge_count",
                                     [launcher](Window&, const std::optional<int64_t>& v) {
                                         launcher->set_count(v);
                                         return Result<void>{};
                                     });
    c.setter<std::optional<std::string>>(
        "set_badge_label", [launcher](Window&, const std::optional<std::string>& v) {
            // A label that reads as a count sets that count. No label, or one that cannot be read
            // as a count, leaves this empty, and passing the empty value on replaces an earlier
            // count.
            const auto count = v ? badge_count_of_label(*v) : std::nullopt;
            // Only a label with text that yields no count is logged, and the command still
            // succeeds; the page is not told.
            if (v && !v->empty() && !count)
                log::debug("a badge label that is no count: docks show counts only");
            launcher->set_count(count);
            return Result<void>{};
        });

    // Drop shadows, screen-capture protection, window effects and the
    // title-bar styles have no meaning for a GTK window here; the commands
    // check their value and window and do nothing.
    c.no_op<bool>("set_shadow");
    c.no_op<bool>("set_content_protected");
    c.no_op<std::optional<config::WindowEffects>>("set_effects");
    c.no_op<std::string>("set_title_bar_style");

    // Written out by hand because resolving the image needs the resources of the call, which a
    // window setter does not receive.
    table.add("set_icon", Execution::Main, [](Invocation& call) -> Result<Body> {
        LV_TRY_ASSIGN(auto label, target_label(call));
        LV_TRY_ASSIGN(auto value, call.arg<ImageValue>("value"));
        LV_TRY_ASSIGN(auto image, resolve_image(value, call.resources()));
        // The handler refers to the local `image` and gives the window only a view of it, so the
        // image has to stay alive until on_window returns.
        return on_window(call.shell, label, ErrorCode::WindowNotFound,
                         [&](Window& w) { return done(w.set_icon(image->view())); });
    });

    // Takes no target label: the answer is the labels of all the shell's windows, whichever page
    // asks.
    table.add("get_all_windows", Execution::Main,
              [](Invocation& call) -> Result<Body> { return Json(call.shell.windows().labels()); });
    table.add("create", Execution::Main,
              [](Invocation& call) { return create_window_command(call, CreatedObject::Window); });

    // activity_name, scene_identifier and set_overlay_icon have no handler on
    // this platform: they are left out so that calls get "not found".
    return std::make_unique<CoreExtension>("window", std::move(table),
                                           window_extension_script(os_name));
}

}  // namespace lv::bridge
