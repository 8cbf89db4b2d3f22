#include "platform/gtk/key_routing.h"

namespace lv::platform::gtk {
namespace {

// Runs before GtkWindow's own handler and replaces it. The webview answers a
// key at once as taken and asks the page; when the page and the engine leave
// it unhandled, the webview lets the next delivery of that key pass and
// dispatches it again, so it comes back here, passes the webview and reaches
// the shortcuts.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
    GtkWindow* window = GTK_WINDOW(widget);
    if (gtk_window_propagate_key_event(window, event))
        return TRUE;
    if (gtk_window_activate_key(window, event))
        return TRUE;
    // What GtkWindow would do last: its key bindings (focus movement). Its own
    // handler must not run, or it would hand the key to the page again.
    gtk_bindings_activate_event(G_OBJECT(window), event);
    return TRUE;
}

}  // namespace

void route_keys_to_focus_first(GtkWindow* window) {
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
}

}  // namespace lv::platform::gtk
