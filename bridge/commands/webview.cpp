/*
 * Answers page commands on webviews by acting on the window that holds each one, since the two
 * share a label. TargetedCommands binds most commands to a target window and is given
 * WebviewNotFound as the error for a missing one. Commands that need the whole call, or that
 * settle later, are put into the table directly. Sizes and positions from the page are turned into
 * logical units with the target window's scale factor before they reach the webview.
 */
#include "bridge/commands/core.h"
#include "bridge/commands/window_target.h"
#include "bridge/commands/window_values.h"
#include "bridge/scripts.h"

namespace lv::bridge {
namespace {

using platform::Window;

// A zoom factor: a number above 0 (1 is 100 %).
struct ZoomFactor {
    double value = 1;
};

}  // namespace

// The unnamed namespace is closed around this specialization because it has to stand in the
// namespace of the ArgReader template. It must also come before the first use of
// ArgReader<ZoomFactor>, in the zoom setter below.
template <>
struct ArgReader<ZoomFactor> {
    static Result<ZoomFactor> read(const Json& v) {
        LV_TRY_ASSIGN(auto n, ArgReader<double>::read(v));
        // Written as !(n > 0) so that NaN is refused along with 0 and negative numbers. The upper
        // bound is inclusive: 1.5 and 1000000 pass, 1000001 does not.
        if (!(n > 0) || n > 1e6) {
            return fail("invalid value: " + v.dump() + ", expected a zoom factor above 0");
        }
        return ZoomFactor{n};
    }
};

namespace {

// Clears the browsing data; the call settles when the webview has finished.
void clear_all_browsing_data(Invocation& call, Settle settle) {
    // The null returned inside only says that clearing was started; it does not settle the call.
    // The callback does that, with its own copy of settle, because this function may have returned
    // by then.
    auto started = on_target(call, ErrorCode::WebviewNotFound, [&](Window& w) -> Result<Body> {
        w.webview().clear_browsing_data(
            [settle](Result<void> result) { settle(done(std::move(result))); });
        return Json();
    });
    // Without a target window no callback was registered, so the error has to be settled here or
    // the page would wait forever.
    if (!started)
        settle(std::unexpected(started.error()));
}

}  // namespace

std::unique_ptr<Extension> webview_extension() {
    CommandTable table;
    TargetedCommands c(table, ErrorCode::WebviewNotFound);

    table.add("get_all_webviews", Execution::Main, [](Invocation& call) -> Result<Body> {
        Json list = Json::array();
        // One webview per window under the same label makes the window list serve as the webview
        // list: a window "main" gives "main" in both fields.
        for (const auto& label : call.shell.windows().labels())
            list.push_back(Json{{"window_label", label}, {"label", label}});
        return list;
    });
    c.getter("webview_position", [](Window& w) { return position_json(w.webview().position()); });
    c.getter("webview_size", [](Window& w) { return size_json(w.webview().size()); });
    c.action("webview_show", [](Window& w) { return w.webview().set_visible(true); });
    c.action("webview_hide", [](Window& w) { return w.webview().set_visible(false); });
    // The webview is the content of its window; the two go together.
    c.action("webview_close", [](Window& w) { return w.destroy(); });
    c.action("set_webview_focus", [](Window& w) { return w.webview().focus(); });
    c.action("print", [](Window& w) { return w.webview().print(); });
    table.add_deferred("clear_all_browsing_data", clear_all_browsing_data);
    c.setter<ZoomFactor>("set_webview_zoom", [](Window& w, const ZoomFactor& v) {
        return w.webview().set_zoom(v.value);
    });
    c.setter<SizeValue>("set_webview_size", [](Window& w, const SizeValue& v) {
        return w.webview().set_size(v.to_logical(w.scale_factor()));
    });
    c.setter<PositionValue>("set_webview_position", [](Window& w, const PositionValue& v) {
        return w.webview().set_position(v.to_logical(w.scale_factor()));
    });
    c.setter<bool>("set_webview_auto_resize",
                   [](Window& w, const bool& v) { return w.webview().set_auto_resize(v); });
    c.setter<std::optional<platform::Color>>(
        "set_webview_background_color", [](Window& w, const std::optional<platform::Color>& v) {
            return w.webview().set_background_color(v);
        });

    // This command never succeeds; its checks only choose the error. Bad arguments come first,
    // then a missing webview, then a missing target window, and last the refusal itself.
    table.add("reparent", Execution::Main, [](Invocation& call) -> Result<Body> {
        LV_TRY_ASSIGN(auto label, target_label(call));
        LV_TRY_ASSIGN(auto target, call.arg<std::string>("window"));
        return on_window(call.shell, label, ErrorCode::WebviewNotFound,
                         [&](Window&) -> Result<Body> {
                             if (!call.shell.windows().find(target))
                                 return fail(ErrorCode::WindowNotFound);
                             // Every webview here is the content of a window made with it.
                             return fail("cannot reparent when using a WebviewWindow");
                         });
    });
    // Runs the same creation code as the window extension; the tag only adds an early check with a
    // message that speaks of a webview.
    table.add("create_webview_window", Execution::Main, [](Invocation& call) {
        return create_window_command(call, CreatedObject::WebviewWindow);
    });
    table.add("create_webview", Execution::Main, [](Invocation&) -> Result<Body> {
        return fail("adding a webview to an existing window is not enabled in this shell");
    });

    // internal_toggle_devtools has no handler: calls get "not found".
    return std::make_unique<CoreExtension>("webview", std::move(table), webview_extension_script());
}

}  // namespace lv::bridge
