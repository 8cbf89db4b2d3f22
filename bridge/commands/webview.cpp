#include <chrono>
#include <future>

#include "bridge/commands/core.h"
#include "bridge/commands/window_target.h"
#include "bridge/scripts.h"
#include "bridge/window_values.h"

namespace lv::bridge {
namespace {

using namespace std::chrono_literals;
using platform::Window;

// A zoom factor: a number above 0 (1 is 100 %).
struct ZoomFactor {
    double value = 1;
};

}  // namespace

template <>
struct ArgReader<ZoomFactor> {
    static Result<ZoomFactor> read(const Json& v) {
        auto n = ArgReader<double>::read(v);
        if (!n)
            return std::unexpected(n.error());
        if (!(*n > 0) || *n > 1e6) {
            return fail("invalid value: " + v.dump() + ", expected a zoom factor above 0");
        }
        return ZoomFactor{*n};
    }
};

namespace {

// Clears the browsing data and waits for the webview to finish.
Result<Body> clear_all_browsing_data(Invocation& call) {
    auto promise = std::make_shared<std::promise<Result<void>>>();
    auto finished = promise->get_future();
    auto started = on_target(call, kWebviewNotFound, [&](Window& w) -> Result<Body> {
        w.webview().clear_browsing_data(
            [promise](Result<void> result) { promise->set_value(std::move(result)); });
        return Json();
    });
    if (!started)
        return std::unexpected(started.error());
    // A loop that ends first never finishes the request.
    while (finished.wait_for(100ms) != std::future_status::ready) {
        if (!platform::EventLoop::accepts_work())
            return fail("the event loop has been closed");
    }
    return done(finished.get());
}

}  // namespace

std::unique_ptr<Extension> webview_extension() {
    CommandTable table;
    TargetedCommands c(table, kWebviewNotFound);

    table.add("get_all_webviews", Execution::Async, [](Invocation& call) -> Result<Body> {
        auto labels = platform::run_on_main([&] { return call.shell.windows().labels(); });
        if (!labels)
            return std::unexpected(labels.error());
        Json list = Json::array();
        for (const auto& label : *labels)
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
    table.add("clear_all_browsing_data", Execution::Async, clear_all_browsing_data);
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

    table.add("reparent", Execution::Async, [](Invocation& call) -> Result<Body> {
        auto label = target_label(call);
        if (!label)
            return std::unexpected(label.error());
        auto target = call.arg<std::string>("window");
        if (!target)
            return std::unexpected(target.error());
        return on_window(call.shell, *label, kWebviewNotFound, [&](Window&) -> Result<Body> {
            if (!call.shell.windows().find(*target))
                return fail(std::string(kWindowNotFound));
            // Every webview here is the content of a window made with it.
            return fail("cannot reparent when using a WebviewWindow");
        });
    });
    table.add("create_webview_window", Execution::Async, [](Invocation& call) {
        return create_window_command(call, CreatedObject::WebviewWindow);
    });
    table.add("create_webview", Execution::Async, [](Invocation&) -> Result<Body> {
        return fail("adding a webview to an existing window is not enabled in this shell");
    });

    // internal_toggle_devtools has no handler: calls get "not found".
    return std::make_unique<CoreExtension>("webview", std::move(table), webview_extension_script());
}

}  // namespace lv::bridge
