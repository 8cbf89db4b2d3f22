#include "platform/gtk/first_frame.h"

#include <chrono>
#include <memory>
#include <utility>

#include "base/log.h"
#include "platform/event_loop.h"

namespace lv::platform::gtk {
namespace {

struct Probe {
    std::string label;
    gulong handler = 0;
};

// Runs after the window's own drawing, which draws its children.
gboolean on_draw(GtkWidget* window, cairo_t*, gpointer data) {
    auto* probe = static_cast<Probe*>(data);
    log::debug("window `" + probe->label + "` first frame");
    // Frees the probe: the last use of it.
    g_signal_handler_disconnect(window, probe->handler);
    return FALSE;
}

// The work waiting for a first frame; whichever of the frame, the window's
// end and the deadline comes first hands it to the loop.
struct Pending {
    std::function<void()> work;
    void run() {
        if (work)
            EventLoop::post(std::exchange(work, nullptr));
    }
};

gboolean on_first_draw(GtkWidget* window, cairo_t*, gpointer data) {
    // Disconnecting drops the closure's reference, which runs the work.
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(on_first_draw), data);
    return FALSE;
}

}  // namespace

void after_first_frame(GtkWidget* window, std::function<void()> work) {
    auto pending = std::make_shared<Pending>(Pending{std::move(work)});
    if (!gtk_widget_get_visible(window)) {
        pending->run();
        return;
    }
    g_signal_connect_data(
        window, "draw", G_CALLBACK(on_first_draw), new std::shared_ptr<Pending>(pending),
        [](gpointer data, GClosure*) {
            auto* held = static_cast<std::shared_ptr<Pending>*>(data);
            (*held)->run();
            delete held;
        },
        G_CONNECT_AFTER);
    EventLoop::post_after(std::chrono::seconds(1), [pending] { pending->run(); });
}

void log_first_frame(GtkWidget* window, const std::string& label) {
    if (!log::enabled())
        return;
    auto* probe = new Probe{label};
    probe->handler = g_signal_connect_data(
        window, "draw", G_CALLBACK(on_draw), probe,
        [](gpointer data, GClosure*) { delete static_cast<Probe*>(data); }, G_CONNECT_AFTER);
}

}  // namespace lv::platform::gtk
