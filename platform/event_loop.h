#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <type_traits>

#include "base/error.h"

namespace lv::platform {

// The toolkit's event loop. The thread that calls init() becomes the main
// thread; every toolkit object is created and touched there only.
class EventLoop {
  public:
    // Pre: called once, before any other platform call. Fails when no display
    // can be opened.
    static Result<void> init();

    static bool is_main_thread();

    // Any thread. Queues `task` to run on the main thread after every task
    // queued before it. Returns false, dropping the task, once the loop has
    // ended and takes no more work.
    static bool post(std::function<void()> task);

    // Main thread. Runs `task` on the main thread once `delay` has passed,
    // provided the loop still runs then.
    static void post_after(std::chrono::milliseconds delay, std::function<void()> task);

    // Main thread. Runs the loop until quit(); `on_ready` runs first, once,
    // from inside the loop. Returns the code given to quit(). Tasks still
    // queued when it returns are dropped without running.
    static int run(std::function<void()> on_ready);

    // Any thread. Asks the loop to end with `code`. Returns false when the loop
    // has already ended (the request is then not delivered).
    static bool quit(int code);

    // True until run() has returned.
    static bool accepts_work();

    // Main thread. Calls `handler` with the signal number, on the main thread,
    // when the process is asked to end (SIGTERM, SIGINT, SIGHUP), instead of
    // ending at once; the handler decides how to end.
    static void on_termination_signal(const std::function<void(int)>& handler);
};

// Runs `fn` on the main thread and hands its result back. On the main thread
// it runs at once; elsewhere the calling thread waits for the main thread.
// Fails with "the event loop has been closed" when the loop takes no more work.
template <class F>
auto run_on_main(F&& fn) -> Result<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    if (EventLoop::is_main_thread()) {
        if constexpr (std::is_void_v<T>) {
            fn();
            return {};
        } else {
            return fn();
        }
    }
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    const bool queued = EventLoop::post([promise, f = std::forward<F>(fn)]() mutable {
        if constexpr (std::is_void_v<T>) {
            f();
            promise->set_value();
        } else {
            promise->set_value(f());
        }
    });
    if (!queued) {
        return fail("the event loop has been closed");
    }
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

}  // namespace lv::platform
