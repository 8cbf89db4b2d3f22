#include "platform/gtk/key_routing.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "base/log.h"
#include "platform/gtk/window_native.h"

namespace lv::platform::gtk {
namespace {

// Alt+Left and Alt+Right (and the keypad's arrows) with no other modifier,
// on the page: go back or forward, unless the page takes the key. The engine
// counts the key as used (it may scroll), so the page gets it as a keydown
// from here, and a keydown it does not cancel moves through the history,
// as the mouse's back and forward buttons do (window_signals.cpp).
gboolean go_through_history(Window& window, GdkEventKey* event) {
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (modifiers != GDK_MOD1_MASK)
        return FALSE;
    const bool back = event->keyval == GDK_KEY_Left || event->keyval == GDK_KEY_KP_Left;
    const bool forward = event->keyval == GDK_KEY_Right || event->keyval == GDK_KEY_KP_Right;
    WebKitWebView* webview = window.native().webview;
    if ((!back && !forward) || !webview ||
        gtk_window_get_focus(window.native().window) != GTK_WIDGET(webview)) {
        return FALSE;
    }
    log::debug("window `" + window.label() + "`: " + (back ? "Alt+Left" : "Alt+Right"));
    const std::string key = back ? "ArrowLeft" : "ArrowRight";
    (void)window.webview().evaluate_script(
        "(function () {"
        " const target = document.activeElement || document.documentElement;"
        " const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true,"
        " composed: true, view: window, key: '" +
        key + "', code: '" + key +
        "', altKey: true });"
        " if (target.dispatchEvent(e)) history." +
        (back ? "back" : "forward") +
        "();"
        "})()");
    return TRUE;
}

// Runs before GtkWindow's own handler and replaces it. The webview answers a
// key at once as taken and asks the page; when the page and the engine leave
// it unhandled, the webview lets the next delivery of that key pass and
// dispatches it again, so it comes back here, passes the webview and reaches
// the shortcuts.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
    GtkWindow* gtk_window = GTK_WINDOW(widget);
    if (auto window = window_from(data); window && go_through_history(*window, event))
        return TRUE;
    if (gtk_window_propagate_key_event(gtk_window, event))
        return TRUE;
    if (gtk_window_activate_key(gtk_window, event))
        return TRUE;
    // What GtkWindow would do last: its key bindings (focus movement). Its own
    // handler must not run, or it would hand the key to the page again.
    gtk_bindings_activate_event(G_OBJECT(gtk_window), event);
    return TRUE;
}

}  // namespace

void route_keys_to_focus_first(const std::shared_ptr<Window>& window) {
    g_signal_connect_data(window->native().window, "key-press-event", G_CALLBACK(on_key_press),
                          WindowBox::make(window), WindowBox::destroy,
                          static_cast<GConnectFlags>(0));
}

}  // namespace lv::platform::gtk
