#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "bridge/command.h"
#include "bridge/shell.h"
#include "platform/event_loop.h"
#include "platform/window.h"

namespace lv::bridge {

inline constexpr std::string_view kWindowNotFound = "window not found";
inline constexpr std::string_view kWebviewNotFound = "webview not found";

// The label a window or webview command acts on: its `label` argument, or the
// caller's own window when that is absent or empty. Every window of this
// shell holds one webview with the window's label, so the rule is the same
// for both.
inline Result<std::string> target_label(const Invocation& call) {
    auto label = call.optional_arg<std::string>("label");
    if (!label)
        return std::unexpected(label.error());
    if (!*label || (*label)->empty())
        return call.window_label;
    return std::move(**label);
}

// Any thread. Runs `fn(window)` on the main thread with the window labelled
// `label` and hands back its result; `not_found` when there is no such window,
// "the event loop has been closed" when the shell is shutting down.
template <class F>
Result<Body> on_window(Shell& shell, const std::string& label, std::string_view not_found, F&& fn) {
    auto result = platform::run_on_main([&shell, &label, not_found, &fn]() -> Result<Body> {
        auto* window = shell.window(label);
        if (!window)
            return fail(std::string(not_found));
        // A command may destroy the window; keep it alive until it returns.
        auto keep = window->shared_from_this();
        return fn(*window);
    });
    if (!result)
        return std::unexpected(result.error());
    return std::move(*result);
}

// The same for the window (or webview) the command addresses.
template <class F>
Result<Body> on_target(Invocation& call, std::string_view not_found, F&& fn) {
    auto label = target_label(call);
    if (!label)
        return std::unexpected(label.error());
    return on_window(call.shell, *label, not_found, std::forward<F>(fn));
}

// Null for a setter that succeeded.
inline Result<Body> done(Result<void> result) {
    if (!result)
        return std::unexpected(result.error());
    return Json();
}

}  // namespace lv::bridge
