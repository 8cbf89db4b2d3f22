#pragma once

#include <chrono>
#include <functional>
#include <memory>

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

    // Any thread. Runs `task` at once when called on the main thread,
    // otherwise as post() does. The one way to hop to the main thread: no
    // thread ever waits for it.
    static bool run_or_post(std::function<void()> task);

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

// Any thread. Runs `fn(object)` on the main thread, now when called there,
// otherwise queued behind earlier tasks, provided `object` is still alive
// then. False when the loop takes no more work.
template <class T, class F>
bool run_on_main_if_alive(std::weak_ptr<T> object, F&& fn) {
    return EventLoop::run_or_post([object = std::move(object), fn = std::forward<F>(fn)]() mutable {
        if (auto alive = object.lock())
            fn(*alive);
    });
}

}  // namespace lv::platform
