#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/event_loop.h"
#include "platform/gtk/compat.h"
#include "platform/gtk/first_frame.h"
#include "platform/gtk/message_channel.h"
#include "platform/gtk/web_context.h"
#include "platform/gtk/window_events.h"
#include "platform/gtk/window_native.h"

namespace lv::platform {
namespace {

using Box = gtk::WeakBox<Window>;
constexpr const char* kWindowKey = "lv-window";

Result<void> gone() {
    return fail("window not found");
}

std::shared_ptr<Window> from(gpointer data) {
    auto window = Box::lock(data);
    return window && window->alive() ? window : nullptr;
}

template <class Fn>
void connect(gpointer instance, const char* signal, Fn* handler, const std::shared_ptr<Window>& w) {
    g_signal_connect_data(instance, signal, G_CALLBACK(handler), Box::make(w), Box::destroy,
                          static_cast<GConnectFlags>(0));
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto window = from(data);
    if (!window)
        return FALSE;
    auto& n = window->native();
    return n.observer && n.observer->on_close_requested(*window) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto window = Box::lock(data);
    if (!window || window->native().destroyed)
        return;
    auto& n = window->native();
    n.destroyed = true;
    n.window = nullptr;
    n.webview = nullptr;
    n.layout = nullptr;
    n.menu_bar = nullptr;
    n.fixed = nullptr;
    if (n.observer)
        n.observer->on_destroyed(*window);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto window = from(data);
    if (!window)
        return FALSE;
    auto& n = window->native();
    const auto size = window->inner_size();
    const auto position = window->outer_position();
    if (n.observer && size != n.last_size) {
        n.last_size = size;
        n.observer->on_resized(*window, size);
    }
    if (n.observer && position != n.last_position) {
        n.last_position = position;
        n.observer->on_moved(*window, position);
    }
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    if (auto window = from(data))
        window->native().state = event->new_window_state;
    return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    if (auto window = from(data)) {
        window->native().focused = true;
        if (auto* o = window->native().observer)
            o->on_focus_changed(*window, true);
    }
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    if (auto window = from(data)) {
        window->native().focused = false;
        if (auto* o = window->native().observer)
            o->on_focus_changed(*window, false);
    }
    return FALSE;
}

void on_scale(GObject*, GParamSpec*, gpointer data) {
    auto window = from(data);
    if (!window)
        return;
    auto& n = window->native();
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(n.window));
    if (scale != n.last_scale) {
        n.last_scale = scale;
        if (n.observer)
            n.observer->on_scale_changed(*window, scale, window->inner_size());
    }
}

void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
    auto window = from(data);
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
        default:
            return;
    }
    window->native().observer->on_load(*window, kind, uri ? uri : "");
}

gboolean on_load_failed(WebKitWebView* webview, WebKitLoadEvent, gchar* uri, GError* error,
                        gpointer data) {
    auto window = from(data);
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
    webkit_web_view_load_alternate_html(webview, page->c_str(), uri, uri);
    return TRUE;
}

void on_web_process_terminated(WebKitWebView* webview, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    auto window = from(data);
    if (!window)
        return;
    gtk::drop_parked_requests(webview);
    if (!window->native().observer)
        return;
    WebProcessEnd end = WebProcessEnd::Crashed;
    if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT)
        end = WebProcessEnd::ExceededMemory;
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        end = WebProcessEnd::Terminated;
    const char* uri = webkit_web_view_get_uri(webview);
    window->native().observer->on_web_process_ended(*window, end, uri ? uri : "");
}

void on_responsive_changed(GObject*, GParamSpec*, gpointer data) {
    auto window = from(data);
    if (!window || !window->native().observer)
        return;
    window->native().observer->on_web_process_responsive(*window,
                                                         window->is_web_process_responsive());
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto window = from(data);
    if (!window || !window->native().observer)
        return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Only strings are messages; anything else is dropped, as a page cannot
    // have produced it through window.ipc.postMessage.
    if (!jsc_value_is_string(value))
        return;
    gtk::GCharPtr text(jsc_value_to_string(value));
    // The sender's URL comes from its own document, never from the view (see
    // message_channel.h).
    auto message = gtk::read_relayed_message(text.get());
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
    auto window = from(data);
    if (!window)
        return FALSE;
    const bool press = event->type != GDK_BUTTON_RELEASE;
    auto& clicks = window->native().extra_button_clicks;
    if (event->type == GDK_BUTTON_PRESS)
        clicks = 1;
    if (event->type == GDK_2BUTTON_PRESS)
        clicks = 2;
    if (event->type == GDK_3BUTTON_PRESS)
        clicks = 3;
    const int button = event->button == 8 ? 3 : 4;
    int buttons = 0;
    if (event->state & GDK_BUTTON1_MASK)
        buttons |= 1;
    if (event->state & GDK_BUTTON3_MASK)
        buttons |= 2;
    if (event->state & GDK_BUTTON2_MASK)
        buttons |= 4;
    if (press)
        buttons |= button == 3 ? 8 : 16;
    const auto flag = [&](GdkModifierType m) { return (event->state & m) ? "true" : "false"; };
    char script[1024];
    std::snprintf(
        script, sizeof script,
        "(function () {"
        " const x = %f, y = %f;"
        " const target = document.elementFromPoint(x, y) || document.documentElement;"
        " const e = new MouseEvent('%s', { bubbles: true, cancelable: true, composed: true,"
        " view: window, clientX: x, clientY: y, screenX: %f, screenY: %f, detail: %d,"
        " button: %d, buttons: %d, ctrlKey: %s, shiftKey: %s, altKey: %s, metaKey: %s });"
        " const allowed = target.dispatchEvent(e);"
        " if (%s && allowed) { %s }"
        "})()",
        event->x, event->y, press ? "mousedown" : "mouseup", event->x_root, event->y_root, clicks,
        button, buttons, flag(GDK_CONTROL_MASK), flag(GDK_SHIFT_MASK), flag(GDK_MOD1_MASK),
        flag(GDK_META_MASK), press ? "false" : "true",
        button == 3 ? "history.back()" : "history.forward()");
    (void)window->evaluate_script(script);
    return TRUE;
}

GdkPixbuf* pixbuf_of(ImageView image) {
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4));
    g_bytes_unref(bytes);
    return pixbuf;
}

int pixels(double logical) {
    return static_cast<int>(std::lround(logical));
}

void apply_size_limits(Window::Native& n) {
    const auto& l = n.limits;
    GdkGeometry geometry{};
    int hints = 0;
    if (l.min_width || l.min_height) {
        geometry.min_width = pixels(l.min_width.value_or(0));
        geometry.min_height = pixels(l.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (l.max_width || l.max_height) {
        geometry.max_width = l.max_width ? pixels(*l.max_width) : G_MAXINT16;
        geometry.max_height = l.max_height ? pixels(*l.max_height) : G_MAXINT16;
        hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(n.window, nullptr, hints ? &geometry : nullptr,
                                  static_cast<GdkWindowHints>(hints));
}

// Which actions the window manager offers. GTK sets these itself when the
// close button changes, so they are set again after every such change.
void apply_functions(Window::Native& n) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(n.window));
    if (!gdk)
        return;
    int functions = GDK_FUNC_MOVE;
    if (n.resizable)
        functions |= GDK_FUNC_RESIZE;
    if (n.resizable && n.maximizable)
        functions |= GDK_FUNC_MAXIMIZE;
    if (n.minimizable)
        functions |= GDK_FUNC_MINIMIZE;
    if (gtk_window_get_deletable(n.window))
        functions |= GDK_FUNC_CLOSE;
    gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
}

void apply_input_shape(Window::Native& n) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(n.window));
    if (!gdk)
        return;
    if (n.ignore_cursor_events) {
        cairo_region_t* empty = cairo_region_create();
        gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
        cairo_region_destroy(empty);
    } else {
        gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
}

void apply_cursor(Window::Native& n) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(n.window));
    if (!gdk)
        return;
    GdkDisplay* display = gdk_window_get_display(gdk);
    const char* name = n.cursor_visible ? n.cursor_name.c_str() : "none";
    GdkCursor* cursor = gdk_cursor_new_from_name(display, name);
    if (!cursor)
        cursor = gdk_cursor_new_from_name(display, "default");
    gdk_window_set_cursor(gdk, cursor);
    if (cursor)
        g_object_unref(cursor);
}

void on_realize(GtkWidget*, gpointer data) {
    auto window = from(data);
    if (!window)
        return;
    apply_functions(window->native());
    apply_input_shape(window->native());
    if (window->native().cursor_name != "default" || !window->native().cursor_visible) {
        apply_cursor(window->native());
    }
}

// Moves the webview from `from` to `to`, keeping it alive in between.
void move_webview(Window::Native& n, GtkContainer* from, GtkWidget* to) {
    GtkWidget* webview = GTK_WIDGET(n.webview);
    if (gtk_widget_get_parent(webview) == to)
        return;
    g_object_ref(webview);
    gtk_container_remove(from, webview);
    if (GTK_IS_FIXED(to)) {
        gtk_fixed_put(GTK_FIXED(to), webview, 0, 0);
    } else {
        gtk_box_pack_end(GTK_BOX(to), webview, TRUE, TRUE, 0);
    }
    g_object_unref(webview);
}

// A webview that fills the window sits in the window's box; one with bounds
// of its own sits in a GtkFixed, which gives it exactly its requested size.
void apply_webview_bounds(Window::Native& n) {
    GtkWidget* webview = GTK_WIDGET(n.webview);
    if (n.webview_auto_resize) {
        gtk_widget_set_size_request(webview, -1, -1);
        if (n.fixed) {
            move_webview(n, GTK_CONTAINER(n.fixed), GTK_WIDGET(n.layout));
            gtk_widget_destroy(std::exchange(n.fixed, nullptr));
        }
        return;
    }
    if (!n.fixed) {
        n.fixed = gtk_fixed_new();
        gtk_box_pack_end(n.layout, n.fixed, TRUE, TRUE, 0);
        gtk_widget_show(n.fixed);
        move_webview(n, GTK_CONTAINER(n.layout), n.fixed);
    }
    gtk_fixed_move(GTK_FIXED(n.fixed), webview, pixels(n.webview_position.x),
                   pixels(n.webview_position.y));
    if (n.webview_size) {
        gtk_widget_set_size_request(webview, pixels(n.webview_size->width),
                                    pixels(n.webview_size->height));
    }
}

// The webview's current bounds become explicit ones.
void freeze_webview_bounds(Window::Native& n) {
    if (!n.webview_auto_resize)
        return;
    GtkAllocation allocation;
    gtk_widget_get_allocation(GTK_WIDGET(n.webview), &allocation);
    n.webview_auto_resize = false;
    n.webview_position = {};
    n.webview_size = LogicalSize{static_cast<double>(std::max(allocation.width, 1)),
                                 static_cast<double>(std::max(allocation.height, 1))};
}

GdkRGBA rgba_of(Color c) {
    return {c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
}

GdkDevice* pointer_of(GtkWidget* widget) {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

GdkWindowEdge edge_of(ResizeEdge edge) {
    switch (edge) {
        case ResizeEdge::East:
            return GDK_WINDOW_EDGE_EAST;
        case ResizeEdge::North:
            return GDK_WINDOW_EDGE_NORTH;
        case ResizeEdge::NorthEast:
            return GDK_WINDOW_EDGE_NORTH_EAST;
        case ResizeEdge::NorthWest:
            return GDK_WINDOW_EDGE_NORTH_WEST;
        case ResizeEdge::South:
            return GDK_WINDOW_EDGE_SOUTH;
        case ResizeEdge::SouthEast:
            return GDK_WINDOW_EDGE_SOUTH_EAST;
        case ResizeEdge::SouthWest:
            return GDK_WINDOW_EDGE_SOUTH_WEST;
        case ResizeEdge::West:
            return GDK_WINDOW_EDGE_WEST;
    }
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// A print job between the dialog and the printer: owns the operation until
// the dialog is answered.
struct PrintJob {
    gtk::GObjectPtr<WebKitPrintOperation> operation;
};

void on_print_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PrintJob> job(static_cast<PrintJob*>(data));
    if (response == GTK_RESPONSE_OK) {
        auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
        GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(unix_dialog);  // full
        if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(unix_dialog)) {
            gtk_print_settings_set_printer(settings, gtk_printer_get_name(printer));
        }
        webkit_print_operation_set_print_settings(job->operation.get(), settings);
        webkit_print_operation_set_page_setup(job->operation.get(),
                                              gtk_print_unix_dialog_get_page_setup(unix_dialog));
        g_object_unref(settings);
        webkit_print_operation_print(job->operation.get());
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

std::shared_ptr<Window> gtk::window_of(WebKitWebView* webview) {
    gpointer data = g_object_get_data(G_OBJECT(webview), kWindowKey);
    return data ? from(data) : nullptr;
}

Window::Window(std::unique_ptr<Native> native) : m_native(std::move(native)) {}

Window::~Window() {
    if (m_native && m_native->window) {
        gtk_widget_destroy(GTK_WIDGET(m_native->window));
    }
}

Result<std::shared_ptr<Window>> Window::create(const WindowOptions& o, std::string url,
                                               WebViewSetup setup, WindowObserver* observer) {
    g_return_val_if_fail(EventLoop::is_main_thread(), fail("not on the main thread"));
    auto native = std::make_unique<Native>();
    native->label = o.label;
    native->observer = observer;
    native->resizable = o.resizable;
    native->maximizable = o.maximizable;
    native->minimizable = o.minimizable;
    native->always_on_top = o.always_on_top;
    native->theme = o.theme;
    native->limits = {o.min_width, o.min_height, o.max_width, o.max_height};
    auto window = std::shared_ptr<Window>(new Window(std::move(native)));
    auto& n = *window->m_native;

    n.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    if (!n.window)
        return fail("failed to create window");
    gtk_window_set_title(n.window, o.title.c_str());
    gtk_window_set_default_size(n.window, static_cast<int>(std::lround(o.width)),
                                static_cast<int>(std::lround(o.height)));
    apply_size_limits(n);
    gtk_window_set_resizable(n.window, o.resizable);
    gtk_window_set_decorated(n.window, o.decorations);
    gtk_window_set_deletable(n.window, o.closable);
    gtk_window_set_keep_above(n.window, o.always_on_top);
    gtk_window_set_keep_below(n.window, o.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(n.window, o.skip_taskbar);
    gtk_window_set_accept_focus(n.window, o.focusable);
    gtk_window_set_focus_on_map(n.window, o.focus);
    if (o.visible_on_all_workspaces)
        gtk_window_stick(n.window);
    if (o.center) {
        gtk_window_set_position(n.window, GTK_WIN_POS_CENTER);
    } else if (o.x && o.y) {
        gtk_window_move(n.window, static_cast<int>(std::lround(*o.x)),
                        static_cast<int>(std::lround(*o.y)));
    }

    n.layout = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_container_add(GTK_CONTAINER(n.window), GTK_WIDGET(n.layout));

    n.content = gtk::GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    std::string scripts;
    if (setup.ipc_channel) {
        connect(n.content.get(), "script-message-received::ipc", on_script_message, window);
        scripts = gtk::install_message_channel(n.content.get(), setup.max_message_chars);
    }
    for (const auto& script : setup.init_scripts) {
        scripts += script;
        scripts += "\n;\n";
    }
    if (!scripts.empty()) {
        WebKitUserScript* script =
            webkit_user_script_new(scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(n.content.get(), script);
        webkit_user_script_unref(script);
    }

    n.webview =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", gtk::web_context(),
                                     "user-content-manager", n.content.get(), nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(n.webview);
    webkit_settings_set_enable_javascript(settings, !o.javascript_disabled);
    webkit_settings_set_enable_developer_extras(settings, o.devtools.value_or(false));
    if (o.user_agent)
        webkit_settings_set_user_agent(settings, o.user_agent->c_str());
    if (o.background_color) {
        const GdkRGBA rgba = rgba_of(*o.background_color);
        webkit_web_view_set_background_color(n.webview, &rgba);
        (void)window->set_background_color(o.background_color);
    }
    if (o.theme)
        gtk::set_preferred_theme(o.theme);
    g_object_set_data_full(G_OBJECT(n.webview), kWindowKey, Box::make(window),
                           [](gpointer p) { Box::destroy(p); });
    gtk_box_pack_end(n.layout, GTK_WIDGET(n.webview), TRUE, TRUE, 0);

    connect(n.window, "delete-event", on_delete, window);
    connect(n.window, "destroy", on_destroy, window);
    connect(n.window, "configure-event", on_configure, window);
    connect(n.window, "window-state-event", on_window_state, window);
    connect(n.window, "focus-in-event", on_focus_in, window);
    connect(n.window, "focus-out-event", on_focus_out, window);
    connect(n.window, "notify::scale-factor", on_scale, window);
    g_signal_connect_data(n.window, "realize", G_CALLBACK(on_realize), Box::make(window),
                          Box::destroy, G_CONNECT_AFTER);
    connect(n.webview, "load-changed", on_load_changed, window);
    connect(n.webview, "load-failed", on_load_failed, window);
    connect(n.webview, "web-process-terminated", on_web_process_terminated, window);
    connect(n.webview, "notify::is-web-process-responsive", on_responsive_changed, window);
    connect(n.webview, "button-press-event", on_extra_button, window);
    connect(n.webview, "button-release-event", on_extra_button, window);
    gtk::watch_theme_and_drops(window, o.drag_drop_enabled);

    if (o.maximized)
        gtk_window_maximize(n.window);
    if (o.fullscreen)
        gtk_window_fullscreen(n.window);
    gtk::log_first_frame(GTK_WIDGET(n.window), n.label);
    gtk_widget_show_all(GTK_WIDGET(n.layout));
    n.last_scale = gtk_widget_get_scale_factor(GTK_WIDGET(n.window));
    webkit_web_view_load_uri(n.webview, url.c_str());
    if (o.visible) {
        gtk_widget_show(GTK_WIDGET(n.window));
        if (o.focus)
            gtk_window_present(n.window);
    }
    return window;
}

const std::string& Window::label() const {
    return m_native->label;
}
bool Window::alive() const {
    return !m_native->destroyed && m_native->window;
}

Result<void> Window::unminimize() {
    if (!alive())
        return gone();
    gtk_window_deiconify(m_native->window);
    return {};
}

Result<void> Window::show() {
    if (!alive())
        return gone();
    gtk_widget_show(GTK_WIDGET(m_native->window));
    // With a real X server time: the user time GTK would otherwise use is 0
    // in a process that has had no input yet (a restarted instance, one that
    // receives a hand-off), and window managers may then refuse the focus.
    gtk::present_with_focus(m_native->window);
    return {};
}

Result<void> Window::hide() {
    if (!alive())
        return gone();
    gtk_widget_hide(GTK_WIDGET(m_native->window));
    return {};
}

Result<void> Window::set_focus() {
    if (!alive())
        return gone();
    if (!is_visible() || is_minimized())
        return {};
    gtk::present_with_focus(m_native->window);
    return {};
}

Result<void> Window::navigate(std::string_view url) {
    if (!alive())
        return gone();
    webkit_web_view_load_uri(m_native->webview, std::string(url).c_str());
    return {};
}

Result<void> Window::load_html(std::string_view html, std::string_view url) {
    if (!alive())
        return gone();
    const std::string base(url);
    webkit_web_view_load_alternate_html(m_native->webview, std::string(html).c_str(), base.c_str(),
                                        base.c_str());
    return {};
}

bool Window::is_web_process_responsive() const {
    return alive() && webkit_web_view_get_is_web_process_responsive(m_native->webview);
}

Result<void> Window::terminate_web_process() {
    if (!alive())
        return gone();
    webkit_web_view_terminate_web_process(m_native->webview);
    return {};
}

Result<void> Window::minimize() {
    if (!alive())
        return gone();
    gtk_window_iconify(m_native->window);
    return {};
}

Result<void> Window::maximize() {
    if (!alive())
        return gone();
    gtk_window_maximize(m_native->window);
    return {};
}

Result<void> Window::unmaximize() {
    if (!alive())
        return gone();
    gtk_window_unmaximize(m_native->window);
    return {};
}

Result<void> Window::center() {
    if (!alive())
        return gone();
    GdkMonitor* monitor = gtk::monitor_of(GTK_WIDGET(m_native->window));
    if (!monitor)
        return fail("failed to get monitor");
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(m_native->window, &width, &height);
    gtk_window_move(m_native->window, area.x + (area.width - width) / 2,
                    area.y + (area.height - height) / 2);
    return {};
}

Result<void> Window::close() {
    if (!alive())
        return gone();
    gtk_window_close(m_native->window);
    return {};
}

Result<void> Window::destroy() {
    if (!alive())
        return gone();
    gtk_widget_destroy(GTK_WIDGET(m_native->window));
    return {};
}

Result<void> Window::set_title(std::string_view title) {
    if (!alive())
        return gone();
    gtk_window_set_title(m_native->window, std::string(title).c_str());
    return {};
}

Result<void> Window::set_icon(ImageView icon) {
    if (!alive())
        return gone();
    if (icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4 || icon.width == 0) {
        return fail("invalid icon: the RGBA data does not match its size");
    }
    GdkPixbuf* pixbuf = pixbuf_of(icon);
    gtk_window_set_icon(m_native->window, pixbuf);
    g_object_unref(pixbuf);
    return {};
}

Result<void> Window::set_fullscreen(bool on) {
    if (!alive())
        return gone();
    if (on) {
        gtk_window_fullscreen(m_native->window);
    } else {
        gtk_window_unfullscreen(m_native->window);
    }
    return {};
}

Result<void> Window::set_menu_bar(std::shared_ptr<MenuItem> menu) {
    if (!alive())
        return gone();
    if (menu && !menu->is_container())
        return fail("unexpected menu item kind");
    auto& n = *m_native;
    if (n.menu_view) {
        gtk_window_remove_accel_group(n.window, n.menu_view->accel_group());
        n.menu_view.reset();
        n.menu_bar = nullptr;
    }
    if (!menu)
        return {};
    n.menu_view = std::make_unique<gtk::MenuView>(std::move(menu), gtk::MenuView::Form::Bar);
    n.menu_bar = n.menu_view->widget();
    gtk_box_pack_start(n.layout, n.menu_bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(n.layout, n.menu_bar, 0);
    gtk_window_add_accel_group(n.window, n.menu_view->accel_group());
    gtk_widget_show_all(n.menu_bar);
    return {};
}

std::shared_ptr<MenuItem> Window::menu_bar() const {
    return m_native->menu_view ? m_native->menu_view->menu() : nullptr;
}

Result<void> Window::popup_menu(std::shared_ptr<MenuItem> menu,
                                std::optional<PhysicalPosition> at) {
    if (!alive())
        return gone();
    if (!menu || !menu->is_container())
        return fail("unexpected menu item kind");
    auto& n = *m_native;
    // The previous context menu is closed by now or is replaced; its items'
    // activations have already gone to the event loop.
    n.popup_view = std::make_unique<gtk::MenuView>(std::move(menu), gtk::MenuView::Form::Popup);
    GtkMenu* popup = GTK_MENU(n.popup_view->widget());
    gtk_menu_attach_to_widget(popup, GTK_WIDGET(n.window), nullptr);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(n.window));
    GdkEvent* trigger = gtk_get_current_event();
    if (at && gdk) {
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(n.window));
        const GdkRectangle rect{at->x / scale, at->y / scale, 1, 1};
        gtk_menu_popup_at_rect(popup, gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                               trigger);
    } else {
        gtk_menu_popup_at_pointer(popup, trigger);
    }
    if (trigger)
        gdk_event_free(trigger);
    return {};
}

Result<void> Window::evaluate_script(std::string_view script) {
    if (!alive())
        return gone();
    gtk::evaluate_javascript(m_native->webview, script);
    return {};
}

Result<void> Window::execute_editing_command(std::string_view command) {
    if (!alive())
        return gone();
    webkit_web_view_execute_editing_command(m_native->webview, std::string(command).c_str());
    return {};
}

std::string Window::title() const {
    if (!alive())
        return {};
    const char* t = gtk_window_get_title(m_native->window);
    return t ? t : "";
}

std::string Window::url() const {
    if (!alive())
        return {};
    const char* u = webkit_web_view_get_uri(m_native->webview);
    return u ? u : "";
}

bool Window::is_visible() const {
    return alive() && gtk_widget_get_visible(GTK_WIDGET(m_native->window));
}
bool Window::is_minimized() const {
    return alive() && (m_native->state & GDK_WINDOW_STATE_ICONIFIED);
}
bool Window::is_maximized() const {
    return alive() && gtk_window_is_maximized(m_native->window);
}
bool Window::is_fullscreen() const {
    return alive() && (m_native->state & GDK_WINDOW_STATE_FULLSCREEN);
}
bool Window::is_focused() const {
    return alive() && gtk_window_is_active(m_native->window);
}
bool Window::is_resizable() const {
    return alive() && gtk_window_get_resizable(m_native->window);
}

double Window::scale_factor() const {
    return alive() ? gtk_widget_get_scale_factor(GTK_WIDGET(m_native->window)) : 1.0;
}

PhysicalSize Window::inner_size() const {
    if (!alive())
        return {};
    int width = 0, height = 0;
    gtk_window_get_size(m_native->window, &width, &height);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_native->window));
    return {static_cast<uint32_t>(width * scale), static_cast<uint32_t>(height * scale)};
}

PhysicalSize Window::outer_size() const {
    if (!alive())
        return {};
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_native->window));
    if (!gdk)
        return inner_size();
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_native->window));
    return {static_cast<uint32_t>(frame.width * scale),
            static_cast<uint32_t>(frame.height * scale)};
}

PhysicalPosition Window::inner_position() const {
    if (!alive())
        return {};
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_native->window));
    if (!gdk)
        return {};
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_native->window));
    return {x * scale, y * scale};
}

PhysicalPosition Window::outer_position() const {
    if (!alive())
        return {};
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_native->window));
    if (!gdk)
        return {};
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_native->window));
    return {frame.x * scale, frame.y * scale};
}

std::optional<Monitor> Window::current_monitor() const {
    if (!alive())
        return std::nullopt;
    GdkMonitor* monitor = gtk::monitor_of(GTK_WIDGET(m_native->window));
    if (!monitor)
        return std::nullopt;
    return gtk::describe(monitor);
}

Result<void> Window::set_parent(Window* parent) {
    if (!alive())
        return gone();
    gtk_window_set_transient_for(m_native->window,
                                 parent && parent->alive() ? parent->m_native->window : nullptr);
    return {};
}

// --- State and decorations ---------------------------------------------------

Result<void> Window::set_enabled(bool enabled) {
    if (!alive())
        return gone();
    gtk_widget_set_sensitive(GTK_WIDGET(m_native->window), enabled);
    return {};
}

Result<void> Window::set_resizable(bool resizable) {
    if (!alive())
        return gone();
    m_native->resizable = resizable;
    gtk_window_set_resizable(m_native->window, resizable);
    // Hand the new size hints to the window manager now, ahead of any request
    // that follows (a maximize is refused while minimum and maximum agree).
    gtk_container_check_resize(GTK_CONTAINER(m_native->window));
    apply_functions(*m_native);
    return {};
}

Result<void> Window::set_maximizable(bool maximizable) {
    if (!alive())
        return gone();
    m_native->maximizable = maximizable;
    apply_functions(*m_native);
    return {};
}

Result<void> Window::set_minimizable(bool minimizable) {
    if (!alive())
        return gone();
    m_native->minimizable = minimizable;
    apply_functions(*m_native);
    return {};
}

Result<void> Window::set_closable(bool closable) {
    if (!alive())
        return gone();
    gtk_window_set_deletable(m_native->window, closable);
    apply_functions(*m_native);
    return {};
}

Result<void> Window::set_decorations(bool decorations) {
    if (!alive())
        return gone();
    gtk_window_set_decorated(m_native->window, decorations);
    return {};
}

Result<void> Window::set_always_on_top(bool on_top) {
    if (!alive())
        return gone();
    m_native->always_on_top = on_top;
    gtk_window_set_keep_above(m_native->window, on_top);
    return {};
}

Result<void> Window::set_always_on_bottom(bool on_bottom) {
    if (!alive())
        return gone();
    gtk_window_set_keep_below(m_native->window, on_bottom);
    return {};
}

Result<void> Window::set_focusable(bool focusable) {
    if (!alive())
        return gone();
    gtk_window_set_accept_focus(m_native->window, focusable);
    return {};
}

Result<void> Window::set_skip_taskbar(bool skip) {
    if (!alive())
        return gone();
    gtk_window_set_skip_taskbar_hint(m_native->window, skip);
    return {};
}

Result<void> Window::set_visible_on_all_workspaces(bool visible) {
    if (!alive())
        return gone();
    if (visible) {
        gtk_window_stick(m_native->window);
    } else {
        gtk_window_unstick(m_native->window);
    }
    return {};
}

Result<void> Window::request_user_attention(std::optional<Attention> attention) {
    if (!alive())
        return gone();
    gtk_window_set_urgency_hint(m_native->window, attention.has_value());
    return {};
}

// --- Geometry ------------------------------------------------------------------

Result<void> Window::set_size(LogicalSize size) {
    if (!alive())
        return gone();
    gtk_window_resize(m_native->window, std::max(1, pixels(size.width)),
                      std::max(1, pixels(size.height)));
    return {};
}

Result<void> Window::set_position(LogicalPosition position) {
    if (!alive())
        return gone();
    gtk_window_move(m_native->window, pixels(position.x), pixels(position.y));
    return {};
}

Result<void> Window::set_size_limits(SizeLimits limits) {
    if (!alive())
        return gone();
    m_native->limits = limits;
    apply_size_limits(*m_native);
    gtk_container_check_resize(GTK_CONTAINER(m_native->window));
    return {};
}

Window::SizeLimits Window::size_limits() const {
    return m_native->limits;
}

Result<void> Window::set_background_color(std::optional<Color> color) {
    if (!alive())
        return gone();
    auto& n = *m_native;
    if (!n.background) {
        n.background = gtk::GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(n.window)),
                                       GTK_STYLE_PROVIDER(n.background.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    std::string css;
    if (color) {
        css = "window { background-color: rgba(" + std::to_string(color->red) + "," +
              std::to_string(color->green) + "," + std::to_string(color->blue) + "," +
              std::to_string(color->alpha / 255.0) + "); }";
    }
    gtk_css_provider_load_from_data(n.background.get(), css.c_str(), -1, nullptr);
    return {};
}

Result<void> Window::set_theme(std::optional<Theme> theme) {
    if (!alive())
        return gone();
    m_native->theme = theme;
    // GTK 3 themes are chosen per application, not per window.
    gtk::set_preferred_theme(theme);
    return {};
}

Theme Window::theme() const {
    if (m_native->theme)
        return *m_native->theme;
    return gtk::settings_theme();
}

// --- Pointer -------------------------------------------------------------------

Result<void> Window::set_cursor_icon(std::string_view css_name) {
    if (!alive())
        return gone();
    m_native->cursor_name = std::string(css_name);
    apply_cursor(*m_native);
    return {};
}

Result<void> Window::set_cursor_visible(bool visible) {
    if (!alive())
        return gone();
    m_native->cursor_visible = visible;
    apply_cursor(*m_native);
    return {};
}

Result<void> Window::set_cursor_grab(bool grab) {
    if (!alive())
        return gone();
    GtkWidget* widget = GTK_WIDGET(m_native->window);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    if (!seat)
        return fail("failed to grab the cursor: there is no pointer");
    if (!grab) {
        gdk_seat_ungrab(seat);
        return {};
    }
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk)
        return fail("failed to grab the cursor: the window is not shown");
    const GdkGrabStatus status = gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_POINTER, TRUE,
                                               nullptr, nullptr, nullptr, nullptr);
    if (status != GDK_GRAB_SUCCESS)
        return fail("failed to grab the cursor");
    return {};
}

Result<void> Window::set_cursor_position(LogicalPosition position) {
    if (!alive())
        return gone();
    GtkWidget* widget = GTK_WIDGET(m_native->window);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    GdkDevice* pointer = pointer_of(widget);
    if (!gdk || !pointer)
        return fail("failed to set cursor position");
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    gdk_device_warp(pointer, gdk_window_get_screen(gdk), x + pixels(position.x),
                    y + pixels(position.y));
    return {};
}

Result<void> Window::set_ignore_cursor_events(bool ignore) {
    if (!alive())
        return gone();
    m_native->ignore_cursor_events = ignore;
    apply_input_shape(*m_native);
    return {};
}

Result<void> Window::start_dragging() {
    if (!alive())
        return gone();
    GtkWidget* widget = GTK_WIDGET(m_native->window);
    GdkDevice* pointer = pointer_of(widget);
    if (!pointer)
        return fail("failed to get cursor position");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(m_native->window, 1, x, y, gtk::request_time(widget));
    return {};
}

Result<void> Window::start_resize_dragging(ResizeEdge edge) {
    if (!alive())
        return gone();
    GtkWidget* widget = GTK_WIDGET(m_native->window);
    GdkDevice* pointer = pointer_of(widget);
    if (!pointer)
        return fail("failed to get cursor position");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_resize_drag(m_native->window, edge_of(edge), 1, x, y,
                                 gtk::request_time(widget));
    return {};
}

bool Window::is_decorated() const {
    return alive() && gtk_window_get_decorated(m_native->window);
}
bool Window::is_maximizable() const {
    return alive() && m_native->maximizable;
}
bool Window::is_minimizable() const {
    return alive() && m_native->minimizable;
}
bool Window::is_closable() const {
    return alive() && gtk_window_get_deletable(m_native->window);
}
bool Window::is_enabled() const {
    return alive() && gtk_widget_get_sensitive(GTK_WIDGET(m_native->window));
}
bool Window::is_always_on_top() const {
    return alive() && m_native->always_on_top;
}

// --- Webview -------------------------------------------------------------------

PhysicalPosition Window::webview_position() const {
    if (!alive())
        return {};
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(m_native->webview), GTK_WIDGET(m_native->window), 0,
                                     0, &x, &y);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_native->window));
    return {x * scale, y * scale};
}

PhysicalSize Window::webview_size() const {
    if (!alive())
        return {};
    GtkAllocation allocation;
    gtk_widget_get_allocation(GTK_WIDGET(m_native->webview), &allocation);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_native->window));
    return {static_cast<uint32_t>(std::max(allocation.width, 0) * scale),
            static_cast<uint32_t>(std::max(allocation.height, 0) * scale)};
}

Result<void> Window::set_webview_visible(bool visible) {
    if (!alive())
        return gone();
    gtk_widget_set_visible(GTK_WIDGET(m_native->webview), visible);
    return {};
}

Result<void> Window::focus_webview() {
    if (!alive())
        return gone();
    gtk_widget_grab_focus(GTK_WIDGET(m_native->webview));
    return {};
}

Result<void> Window::set_zoom(double zoom) {
    if (!alive())
        return gone();
    webkit_web_view_set_zoom_level(m_native->webview, zoom);
    return {};
}

Result<void> Window::set_webview_background_color(std::optional<Color> color) {
    if (!alive())
        return gone();
    const GdkRGBA rgba = rgba_of(color.value_or(Color{255, 255, 255, 255}));
    webkit_web_view_set_background_color(m_native->webview, &rgba);
    return {};
}

Result<void> Window::set_webview_size(LogicalSize size) {
    if (!alive())
        return gone();
    freeze_webview_bounds(*m_native);
    m_native->webview_size = size;
    apply_webview_bounds(*m_native);
    return {};
}

Result<void> Window::set_webview_position(LogicalPosition position) {
    if (!alive())
        return gone();
    freeze_webview_bounds(*m_native);
    m_native->webview_position = position;
    apply_webview_bounds(*m_native);
    return {};
}

Result<void> Window::set_webview_auto_resize(bool auto_resize) {
    if (!alive())
        return gone();
    if (auto_resize) {
        m_native->webview_auto_resize = true;
        m_native->webview_size.reset();
        m_native->webview_position = {};
    } else {
        freeze_webview_bounds(*m_native);
    }
    apply_webview_bounds(*m_native);
    return {};
}

Result<void> Window::print() {
    if (!alive())
        return gone();
    auto job = std::make_unique<PrintJob>();
    job->operation =
        gtk::GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(m_native->webview));
    GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, m_native->window);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_print_response), job.release());
    gtk_widget_show(dialog);
    return {};
}

void Window::clear_browsing_data(std::function<void(Result<void>)> done) {
    if (!alive()) {
        done(gone());
        return;
    }
    WebKitWebContext* context = webkit_web_view_get_context(m_native->webview);
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
    auto* box = new std::function<void(Result<void>)>(std::move(done));
    webkit_website_data_manager_clear(
        manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(Result<void>)>> callback(
                static_cast<std::function<void(Result<void>)>*>(data));
            GError* error = nullptr;
            if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source),
                                                          result, &error)) {
                gtk::GErrorPtr owned(error);
                (*callback)(fail(error ? error->message : "failed to clear browsing data"));
                return;
            }
            (*callback)({});
        },
        box);
}

}  // namespace lv::platform
