/*
 * Runs the GTK main loop and carries work from other threads onto it. post() appends a task to a
 * queue under a mutex and, unless a drain is already pending, attaches an idle source; its
 * callback, drain, takes the queue in batches and runs it on the loop's thread. The thread that
 * calls init() counts as the main thread, so init() comes before run(), run_or_post() and
 * post_after(), which check against it. Once the loop in run() ends, the queue is closed and
 * post() returns false.
 */
#include "platform/event_loop.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/wayland.h"

namespace lv::platform {
namespace {

struct LoopState {
    std::thread::id main_thread;
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    bool drain_scheduled = false;
    bool closed = false;
    // Borrowed from run(), which owns the loop. Non-null only while run() is active, and touched
    // on the main thread alone, so it needs no lock.
    GMainLoop* loop = nullptr;
    std::atomic<int> exit_code{0};
};

LoopState& state() {
    static LoopState* s = new LoopState();  // outlives every thread that posts
    return *s;
}

void run_task(std::function<void()>& task) {
    // No exception may cross back into GLib.
    try {
        task();
    } catch (const std::exception& e) {
        log::error(std::string("main-thread task failed: ") + e.what());
    } catch (...) {
        log::error("main-thread task failed");
    }
}

gboolean drain(gpointer) {
    auto& s = state();
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(s.mutex);
        // The empty check and the cleared flag share one lock with post(). A task is therefore
        // either seen here or finds the flag false and attaches a new source; otherwise it could
        // sit in the queue with nothing to run it.
        if (s.queue.empty()) {
            s.drain_scheduled = false;
            return G_SOURCE_REMOVE;
        }
        // Tasks run without the lock, since one that calls post() would deadlock on this
        // non-recursive mutex.
        batch.swap(s.queue);
    }
    for (auto& task : batch) {
        run_task(task);
    }
    // Tasks posted meanwhile run on the next pass, after pending input and
    // drawing had their turn.
    return G_SOURCE_CONTINUE;
}

}  // namespace

Result<void> EventLoop::init() {
    auto& s = state();
    s.main_thread = std::this_thread::get_id();
    if (!gtk_init_check(nullptr, nullptr)) {
        return fail("failed to initialise GTK: cannot open display");
    }
    log::debug(std::string("display server: ") + (gtk::is_wayland() ? "wayland" : "x11"));
    return {};
}

bool EventLoop::is_main_thread() {
    return std::this_thread::get_id() == state().main_thread;
}

bool EventLoop::run_or_post(std::function<void()> task) {
    if (is_main_thread()) {
        // Runs inline, even after the queue has closed, and an exception reaches the caller
        // instead of run_task().
        task();
        return true;
    }
    return post(std::move(task));
}

bool EventLoop::post(std::function<void()> task) {
    auto& s = state();
    bool schedule = false;
    {
        std::lock_guard lock(s.mutex);
        if (s.closed) {
            return false;
        }
        s.queue.push_back(std::move(task));
        // The first post swaps false for true and schedules; a second one before the queue runs
        // dry gets true back and only queues.
        schedule = !std::exchange(s.drain_scheduled, true);
    }
    if (schedule) {
        // Default priority, so queued work is not starved by redraws.
        const gtk::GSourcePtr source(g_idle_source_new());
        g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
        g_source_set_callback(source.get(), drain, nullptr, nullptr);
        // The default context takes its own reference, so the source outlives this pointer until
        // drain returns G_SOURCE_REMOVE.
        g_source_attach(source.get(), nullptr);
    }
    return true;
}

// Bypasses the queue: the timer owns a heap copy of the task, and the destroy notify frees it
// after its single run. Called off the main thread, it logs a critical and drops the task.
void EventLoop::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
    g_return_if_fail(is_main_thread());
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
            run_task(*static_cast<std::function<void()>*>(data));
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

int EventLoop::run(std::function<void()> on_ready) {
    auto& s = state();
    g_return_val_if_fail(is_main_thread(), 1);
    const gtk::GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
    s.loop = loop.get();
    // Queued before the loop starts, so on_ready runs inside it and a quit() from there finds
    // s.loop set.
    post(std::move(on_ready));
    g_main_loop_run(s.loop);

    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(s.mutex);
        // Set before the tasks are destroyed, so a post made by a destructor is refused instead of
        // queued.
        s.closed = true;
        dropped.swap(s.queue);
    }
    dropped.clear();  // outside the lock: dropping a task may post again
    s.loop = nullptr;
    return s.exit_code.load();
}

// Goes through the queue, so earlier tasks run first. Tasks behind it in the same batch still run
// too, because drain finishes its batch before the loop can stop.
bool EventLoop::quit(int code) {
    return post([code] {
        auto& s = state();
        s.exit_code = code;
        if (s.loop) {
            g_main_loop_quit(s.loop);
        }
    });
}

void EventLoop::on_termination_signal(const std::function<void(int)>& handler) {
    struct Watch {
        int signal;
        std::function<void(int)> handler;
    };
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // GLib calls the handler from the main loop, not in signal context, so it may allocate and
        // lock. Each signal owns a Watch with its own copy of the handler.
        g_unix_signal_add_full(
            G_PRIORITY_HIGH, signal,
            [](gpointer data) -> gboolean {
                auto* watch = static_cast<Watch*>(data);
                try {
                    watch->handler(watch->signal);
                } catch (...) {
                    // No exception may cross back into GLib.
                }
                return G_SOURCE_CONTINUE;
            },
            new Watch{signal, handler}, [](gpointer data) { delete static_cast<Watch*>(data); });
    }
}

// Only a snapshot: the queue may close right after, so the result of post() is what counts. Also
// true before run() starts.
bool EventLoop::accepts_work() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return !s.closed;
}

}  // namespace lv::platform
