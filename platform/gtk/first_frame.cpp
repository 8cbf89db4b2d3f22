#include "platform/gtk/first_frame.h"

#include "base/log.h"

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

}  // namespace

void log_first_frame(GtkWidget* window, const std::string& label) {
    if (!log::enabled())
        return;
    auto* probe = new Probe{label};
    probe->handler = g_signal_connect_data(
        window, "draw", G_CALLBACK(on_draw), probe,
        [](gpointer data, GClosure*) { delete static_cast<Probe*>(data); }, G_CONNECT_AFTER);
}

}  // namespace lv::platform::gtk
