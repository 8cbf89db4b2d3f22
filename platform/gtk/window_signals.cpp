// The signals of a window and its webview, turned into calls of the window's
// observer.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "base/text_format.h"
#include "platform/gtk/compat.h"
#include "platform/gtk/message_channel.h"
#include "platform/gtk/page_windows.h"
#include "platform/gtk/window_native.h"

namespace lv::platform::gtk {
namespace {

// Each connection gets a box of its own, which GLib frees through WindowBox::destroy when the
// handler goes away. The box is weak, so a connected signal does not keep the Window alive.
// G_CALLBACK drops the handler's type: its parameters must match the signal's, as the compiler
// will not check them.
template <class Fn>
void connect(gpointer instance, const char* signal, Fn* handler, const std::shared_ptr<Window>& w) {
    g_signal_connect_data(instance, signal, G_CALLBACK(handler), WindowBox::make(w),
                          WindowBox::destroy, static_cast<GConnectFlags>(0));
}

// TRUE keeps the window open; FALSE lets GTK go on to destroy it, which leads to on_destroy. The
// observer is asked first, and the page only when the observer does not hold the window. A window
// whose webview is not made yet has no page to ask.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto window = window_from(data);
    if (!window)
        return FALSE;
    auto& n = window->native();
    if (n.observer && n.observer->on_close_requested(*window))
        return TRUE;
    // A window a page opened closes as a browser's tab does: once its page
    // lets it go.
    return n.webview && close_page_window_asking(n.webview) ? TRUE : FALSE;
}

// GTK may emit "destroy" more than once for a widget, so `destroyed` makes a second call do
// nothing and the observer hears of the end once.
void on_destroy(GtkWidget*, gpointer data) {
    auto window = WindowBox::lock(data);
    if (!window || window->native().destroyed)
        return;
    auto& n = window->native();
    // The flag is set and the widget pointers are cleared before the observer is told, so an
    // operation it tries on the window gets "window not found" from guard() instead of reaching a
    // dead widget.
    n.destroyed = true;
    n.window = nullptr;
    n.webview = nullptr;
    n.make_webview = nullptr;
    n.placeholder = nullptr;
    n.layout = nullptr;
    n.menu_bar = nullptr;
    n.fixed = nullptr;
    n.find_bar = nullptr;
    n.find_entry = nullptr;
    n.find_count = nullptr;
    if (n.observer)
        n.observer->on_destroyed(*window);
}

// One event covers moves and resizes, so each is compared with the last value reported: a drag
// that changes only the position calls on_moved and not on_resized.
gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto window = window_from(data);
    if (!window)
        return FALSE;
    auto& n = window->native();
    const auto size = window->inner_size();
    const auto position = window->outer_position();
    if (n.observer && size != n.last_size) {
        // Stored before the call, so a configure event that arrives while the observer runs does
        // not report the same size again.
        n.last_size = size;
        n.observer->on_resized(*window, size);
    }
    if (n.observer && position != n.last_position) {
        n.last_position = position;
        n.observer->on_moved(*window, position);
    }
    // FALSE lets GTK's own handler see the event too, which it needs to follow the window's new
    // size.
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    // The whole new state replaces the old one, so bits the window has left, such as maximized,
    // drop out by themselves.
    if (auto window = window_from(data))
        window->native().state = event->new_window_state;
    return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    if (auto window = window_from(data)) {
        // Set before the observer is called, so code that reads `focused` from there sees the new
        // value.
        window->native().focused = true;
        if (auto* o = window->native().observer)
            o->on_focus_changed(*window, true);
    }
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    if (auto window = window_from(data)) {
        window->native().focused = false;
        if (auto* o = window->native().observer)
            o->on_focus_changed(*window, false);
    }
    return FALSE;
}

void on_scale(GObject*, GParamSpec*, gpointer data) {
    auto window = window_from(data);
    if (!window)
        return;
    auto& n = window->native();
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(n.window));
    // A notification does not prove a change, so an equal scale is ignored. The new one is
    // recorded even without an observer, unlike the size and position in on_configure.
    if (scale != n.last_scale) {
        n.last_scale = scale;
        if (n.observer)
            n.observer->on_scale_changed(*window, scale, window->inner_size());
    }
}

void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
    auto window = window_from(data);
    if (!window || !window->native().observer)
        return;
    const char* uri = webkit_web_view_get_uri(webview);
    LoadEvent kind;
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            kind = LoadEvent::Started;
            break;
        case WEBKIT_LOAD_COMMITTED:
            kind = LoadEvent::Committed;
            break;
        case WEBKIT_LOAD_FINISHED:
            kind = LoadEvent::Finished;
            break;
        // A redirect is not passed on; the observer hears of the address finally reached when the
        // load is committed.
        default:
            return;
    }
    window->native().observer->on_load(*window, kind, uri ? uri : "");
}

// FALSE leaves the failure to WebKit's own handling; TRUE says that the observer's page has taken
// its place.
gboolean on_load_failed(WebKitWebView* webview, WebKitLoadEvent, gchar* uri, GError* error,
                        gpointer data) {
    auto window = window_from(data);
    if (!window || !window->native().observer || !uri)
        return FALSE;
    // A load the user or the program replaced with another is no failure.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
        return FALSE;
    }
    auto page = window->native().observer->on_load_failed(*window, uri, error->message);
    if (!page)
        return FALSE;
    // The failed address is given as both content and base URI, so the view goes on naming the
    // address that failed, and relative links in the page resolve against it.
    webkit_web_view_load_alternate_html(webview, page->c_str(), uri, uri);
    return TRUE;
}

void on_web_process_terminated(WebKitWebView* webview, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    auto window = window_from(data);
    if (!window)
        return;
    // Done before the observer is looked at, because the pending requests must be let go even when
    // nobody listens.
    gtk::drop_parked_requests(webview);
    if (!window->native().observer)
        return;
    // Any reason other than the two tested below is reported as a crash.
    WebProcessEnd end = WebProcessEnd::Crashed;
    if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT)
        end = WebProcessEnd::ExceededMemory;
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        end = WebProcessEnd::Terminated;
    const char* uri = webkit_web_view_get_uri(webview);
    window->native().observer->on_web_process_ended(*window, end, uri ? uri : "");
}

void on_responsive_changed(GObject*, GParamSpec*, gpointer data) {
    auto window = window_from(data);
    if (!window || !window->native().observer)
        return;
    window->native().observer->on_web_process_responsive(
        *window, window->webview().is_web_process_responsive());
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto window = window_from(data);
    if (!window || !window->native().observer)
        return;
    // The value belongs to `result` and is not released here; the text made from it below is a new
    // allocation, which GCharPtr frees.
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Only strings are messages; anything else is dropped, as a page cannot
    // have produced it through window.ipc.postMessage.
    if (!jsc_value_is_string(value))
        return;
    gtk::GCharPtr text(jsc_value_to_string(value));
    // The sender's URL comes from its own document, never from the view (see
    // message_channel.h).
    auto message = gtk::read_relayed_message(text.get());
    // Text that read_relayed_message does not accept is dropped without a word to the observer.
    if (!message)
        return;
    window->native().observer->on_script_message(*window, std::string(message->text),
                                                 std::string(message->page_url));
}

// The back and forward buttons of a mouse (X buttons 8 and 9) reach pages as
// DOM buttons 3 and 4, which the engine would not deliver; a release the page
// does not cancel goes back or forward in the history.
gboolean on_extra_button(GtkWidget*, GdkEventButton* event, gpointer data) {
    if (event->button != 8 && event->button != 9)
        return FALSE;
    auto window = window_from(data);
    if (!window)
        return FALSE;
    const bool press = event->type != GDK_BUTTON_RELEASE;
    // The count is kept on the window because a release event carries none: the mouseup after a
    // double press gets detail 2 as well.
    auto& clicks = window->native().extra_button_clicks;
    if (event->type == GDK_BUTTON_PRESS)
        clicks = 1;
    if (event->type == GDK_2BUTTON_PRESS)
        clicks = 2;
    if (event->type == GDK_3BUTTON_PRESS)
        clicks = 3;
    const int button = event->button == 8 ? 3 : 4;
    // The DOM numbers these bits differently from GDK: right (GDK button 3) is 2 and middle (GDK
    // button 2) is 4.
    int buttons = 0;
    if (event->state & GDK_BUTTON1_MASK)
        buttons |= 1;
    if (event->state & GDK_BUTTON3_MASK)
        buttons |= 2;
    if (event->state & GDK_BUTTON2_MASK)
        buttons |= 4;
    // GDK's state is the one just before the event, so the button being pressed is added by hand:
    // back pressed while the left button is held gives 1 + 8 = 9.
    if (press)
        buttons |= button == 3 ? 8 : 16;
    const auto flag = [&](GdkModifierType m) { return (event->state & m) ? "true" : "false"; };
    // The arguments fill the marks in order, so the text and the list must change together. A
    // point outside the viewport has no element, and the event then goes to the document's root.
    // Releasing button 8 ends the script with `if (true && allowed) { history.back() }`; a press
    // puts false there and only sends the event.
    const std::string script = format(
        "(function () {"
        " const x = {}, y = {};"
        " const target = document.elementFromPoint(x, y) || document.documentElement;"
        " const e = new MouseEvent('{}', { bubbles: true, cancelable: true, composed: true,"
        " view: window, clientX: x, clientY: y, screenX: {}, screenY: {}, detail: {},"
        " button: {}, buttons: {}, ctrlKey: {}, shiftKey: {}, altKey: {}, metaKey: {} });"
        " const allowed = target.dispatchEvent(e);"
        " if ({} && allowed) { {} }"
        "})()",
        event->x, event->y, press ? "mousedown" : "mouseup", event->x_root, event->y_root, clicks,
        button, buttons, flag(GDK_CONTROL_MASK), flag(GDK_SHIFT_MASK), flag(GDK_MOD1_MASK),
        flag(GDK_META_MASK), press ? "false" : "true",
        button == 3 ? "history.back()" : "history.forward()");
    (void)window->webview().evaluate_script(script);
    // TRUE ends the event here, so the engine does not handle the same button as well.
    return TRUE;
}

void on_realize(GtkWidget*, gpointer data) {
    auto window = window_from(data);
    if (!window)
        return;
    // These two return early while there is no GdkWindow, so settings made before now take effect
    // only here. The pointer needs a call only when it differs from the default.
    gtk::apply_functions(window->native());
    gtk::apply_input_shape(window->native());
    if (window->native().cursor_name != "default" || !window->native().cursor_visible) {
        gtk::apply_cursor(window->native());
    }
}

}  // namespace

void connect_script_messages(const std::shared_ptr<Window>& window) {
    // The part after the colons is the name of the script message handler, so messages posted to
    // other handlers do not arrive here.
    connect(window->native().content.get(), "script-message-received::ipc", on_script_message,
            window);
}

// To be called once per window, after the toplevel is made: a second call would connect each
// handler again and run it twice per signal.
void connect_window_signals(const std::shared_ptr<Window>& window) {
    auto& n = window->native();
    connect(n.window, "delete-event", on_delete, window);
    connect(n.window, "destroy", on_destroy, window);
    connect(n.window, "configure-event", on_configure, window);
    connect(n.window, "window-state-event", on_window_state, window);
    connect(n.window, "focus-in-event", on_focus_in, window);
    connect(n.window, "focus-out-event", on_focus_out, window);
    connect(n.window, "notify::scale-factor", on_scale, window);
    // on_realize needs the GdkWindow that GTK's own realize handler makes, so it is connected to
    // run after that one.
    g_signal_connect_data(n.window, "realize", G_CALLBACK(on_realize), WindowBox::make(window),
                          WindowBox::destroy, G_CONNECT_AFTER);
}

void connect_webview_signals(const std::shared_ptr<Window>& window) {
    auto& n = window->native();
    connect(n.webview, "load-changed", on_load_changed, window);
    connect(n.webview, "load-failed", on_load_failed, window);
    connect(n.webview, "web-process-terminated", on_web_process_terminated, window);
    connect(n.webview, "notify::is-web-process-responsive", on_responsive_changed, window);
    // One handler serves both signals and tells them apart by the event's type; double and triple
    // presses arrive through the first.
    connect(n.webview, "button-press-event", on_extra_button, window);
    connect(n.webview, "button-release-event", on_extra_button, window);
}

}  // namespace lv::platform::gtk
