#pragma once

#include <future>
#include <memory>
#include <type_traits>

#include "base/error.h"
#include "platform/event_loop.h"

namespace lv::test {

// Runs `fn` on the main thread and hands its result back: the test's thread
// waits for the shell's main thread. The shell itself never waits for its
// main thread (it posts, see EventLoop::run_or_post); tests that drive a
// running shell from their own thread do. Fails with "the event loop has been
// closed" when the loop takes no more work.
template <class F>
auto run_on_main(F&& fn) -> Result<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    if (platform::EventLoop::is_main_thread()) {
        if constexpr (std::is_void_v<T>) {
            fn();
            return {};
        } else {
            return fn();
        }
    }
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    const bool queued = platform::EventLoop::post([promise, f = std::forward<F>(fn)]() mutable {
        if constexpr (std::is_void_v<T>) {
            f();
            promise->set_value();
        } else {
            promise->set_value(f());
        }
    });
    if (!queued)
        return fail("the event loop has been closed");
    try {
        if constexpr (std::is_void_v<T>) {
            future.get();
            return {};
        } else {
            return future.get();
        }
    } catch (const std::future_error&) {
        // The loop ended with the task still queued, so the task was dropped.
        return fail("the event loop has been closed");
    }
}

}  // namespace lv::test
