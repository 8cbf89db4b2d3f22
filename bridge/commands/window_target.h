#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/command.h"
#include "bridge/runtime.h"
#include "platform/window.h"

namespace lv::bridge {

// The label a window or webview command acts on: its `label` argument, or the
// caller's own window when that is absent or empty. Every window holds one
// webview with the window's label (webview_label_of), so the rule is the
// same for both.
inline Result<std::string> target_label(const Invocation& call) {
    LV_TRY_ASSIGN(auto label, call.optional_arg<std::string>("label"));
    if (!label || label->empty())
        return call.window_label;
    return std::move(*label);
}

// Main thread. Runs `fn(window)` with the window labelled `label` and hands
// back its result; the failure `not_found` (WindowNotFound or
// WebviewNotFound) when there is no such window.
template <class F>
Result<Body> on_window(Runtime& shell, const std::string& label, ErrorCode not_found, F&& fn) {
    auto* window = shell.windows().find(label);
    if (!window)
        return fail(not_found);
    // A command may destroy the window; keep it alive until it returns.
    auto keep = window->shared_from_this();
    return fn(*window);
}

// The same for the window (or webview) the command addresses.
template <class F>
Result<Body> on_target(Invocation& call, ErrorCode not_found, F&& fn) {
    LV_TRY_ASSIGN(auto label, target_label(call));
    return on_window(call.shell, label, not_found, std::forward<F>(fn));
}

// Null for a setter that succeeded.
inline Result<Body> done(Result<void> result) {
    if (!result)
        return std::unexpected(result.error());
    return Json();
}

// Registration helpers of the window and webview commands: each runs on the
// main thread, where its window lives; `not_found` is the failure for a
// label that names no window.
class TargetedCommands {
  public:
    TargetedCommands(CommandTable& table, ErrorCode not_found)
        : m_table(table), m_not_found(not_found) {}

    // A getter: `get(window)` is the result.
    void getter(std::string name, std::function<Json(platform::Window&)> get) {
        m_table.add(std::move(name), Execution::Main,
                    [get, nf = m_not_found](Invocation& call) -> Result<Body> {
                        return on_target(
                            call, nf, [&](platform::Window& w) -> Result<Body> { return get(w); });
                    });
    }

    // A setter without a value.
    void action(std::string name, std::function<Result<void>(platform::Window&)> act) {
        m_table.add(std::move(name), Execution::Main,
                    [act, nf = m_not_found](Invocation& call) -> Result<Body> {
                        return on_target(call, nf,
                                         [&](platform::Window& w) { return done(act(w)); });
                    });
    }

    // A setter of `value`, read as T before the window is looked up.
    template <class T>
    void setter(const std::string& name,
                std::function<Result<void>(platform::Window&, const T&)> set) {
        m_table.add(name, Execution::Main,
                    [set = std::move(set), nf = m_not_found](Invocation& call) -> Result<Body> {
                        LV_TRY_ASSIGN(auto label, target_label(call));
                        LV_TRY_ASSIGN(auto value, call.arg<T>("value"));
                        return on_window(call.shell, label, nf,
                                         [&](platform::Window& w) { return done(set(w, value)); });
                    });
    }

    // A setter that has no meaning on this platform: the value is read for
    // its shape, the window must exist, and nothing else happens.
    template <class T>
    void no_op(std::string name) {
        setter<T>(std::move(name), [](platform::Window&, const T&) -> Result<void> { return {}; });
    }

  private:
    CommandTable& m_table;
    ErrorCode m_not_found;
};

}  // namespace lv::bridge
