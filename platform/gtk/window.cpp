#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "platform/event_loop.h"
#include "platform/gtk/compat.h"
#include "platform/gtk/window_events.h"
#include "platform/gtk/window_native.h"

namespace lv::platform {
namespace {

using Box = gtk::WeakBox<Window>;
constexpr const char* kWindowKey = "lv-window";

Result<void> gone() { return fail("window not found"); }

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
    if (!window) return FALSE;
    auto& n = window->native();
    return n.observer && n.observer->on_close_requested(*window) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto window = Box::lock(data);
    if (!window || window->native().destroyed) return;
    auto& n = window->native();
    n.destroyed = true;
    n.window = nullptr;
    n.webview = nullptr;
    n.layout = nullptr;
    n.menu_bar = nullptr;
    if (n.observer) n.observer->on_destroyed(*window);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto window = from(data);
    if (!window) return FALSE;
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
    if (auto window = from(data)) window->native().state = event->new_window_state;
    return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    if (auto window = from(data)) {
        window->native().focused = true;
        if (auto* o = window->native().observer) o->on_focus_changed(*window, true);
    }
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    if (auto window = from(data)) {
        window->native().focused = false;
        if (auto* o = window->native().observer) o->on_focus_changed(*window, false);
    }
    return FALSE;
}

void on_scale(GObject*, GParamSpec*, gpointer data) {
    auto window = from(data);
    if (!window) return;
    auto& n = window->native();
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(n.window));
    if (scale != n.last_scale) {
        n.last_scale = scale;
        if (n.observer) n.observer->on_scale_changed(*window, scale, window->inner_size());
    }
}

void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
    auto window = from(data);
    if (!window || !window->native().observer) return;
    const char* uri = webkit_web_view_get_uri(webview);
    LoadEvent kind;
    switch (event) {
        case WEBKIT_LOAD_STARTED: kind = LoadEvent::Started; break;
        case WEBKIT_LOAD_COMMITTED: kind = LoadEvent::Committed; break;
        case WEBKIT_LOAD_FINISHED: kind = LoadEvent::Finished; break;
        default: return;
    }
    window->native().observer->on_load(*window, kind, uri ? uri : "");
}

gboolean on_load_failed(WebKitWebView* webview, WebKitLoadEvent, gchar* uri, GError* error,
                        gpointer data) {
    auto window = from(data);
    if (!window || !window->native().observer || !uri) return FALSE;
    // A load the user or the program replaced with another is no failure.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
        return FALSE;
    }
    auto page = window->native().observer->on_load_failed(*window, uri, error->message);
    if (!page) return FALSE;
    webkit_web_view_load_alternate_html(webview, page->c_str(), uri, uri);
    return TRUE;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto window = from(data);
    if (!window || !window->native().observer) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Only strings are messages; anything else is dropped, as a page cannot
    // have produced it through window.ipc.postMessage.
    if (!jsc_value_is_string(value)) return;
    gtk::GCharPtr text(jsc_value_to_string(value));
    const char* uri = webkit_web_view_get_uri(window->native().webview);
    window->native().observer->on_script_message(*window, text.get(), uri ? uri : "");
}

// The back and forward buttons of a mouse (X buttons 8 and 9) reach pages as
// DOM buttons 3 and 4, which the engine would not deliver; a release the page
// does not cancel goes back or forward in the history.
gboolean on_extra_button(GtkWidget*, GdkEventButton* event, gpointer data) {
    if (event->button != 8 && event->button != 9) return FALSE;
    auto window = from(data);
    if (!window) return FALSE;
    const bool press = event->type != GDK_BUTTON_RELEASE;
    auto& clicks = window->native().extra_button_clicks;
    if (event->type == GDK_BUTTON_PRESS) clicks = 1;
    if (event->type == GDK_2BUTTON_PRESS) clicks = 2;
    if (event->type == GDK_3BUTTON_PRESS) clicks = 3;
    const int button = event->button == 8 ? 3 : 4;
    int buttons = 0;
    if (event->state & GDK_BUTTON1_MASK) buttons |= 1;
    if (event->state & GDK_BUTTON3_MASK) buttons |= 2;
    if (event->state & GDK_BUTTON2_MASK) buttons |= 4;
    if (press) buttons |= button == 3 ? 8 : 16;
    const auto flag = [&](GdkModifierType m) { return (event->state & m) ? "true" : "false"; };
    char script[1024];
    std::snprintf(script, sizeof script,
                  "(function () {"
                  " const x = %f, y = %f;"
                  " const target = document.elementFromPoint(x, y) || document.documentElement;"
                  " const e = new MouseEvent('%s', { bubbles: true, cancelable: true, composed: true,"
                  " view: window, clientX: x, clientY: y, screenX: %f, screenY: %f, detail: %d,"
                  " button: %d, buttons: %d, ctrlKey: %s, shiftKey: %s, altKey: %s, metaKey: %s });"
                  " const allowed = target.dispatchEvent(e);"
                  " if (%s && allowed) { %s }"
                  "})()",
                  event->x, event->y, press ? "mousedown" : "mouseup", event->x_root, event->y_root,
                  clicks, button, buttons, flag(GDK_CONTROL_MASK), flag(GDK_SHIFT_MASK),
                  flag(GDK_MOD1_MASK), flag(GDK_META_MASK), press ? "false" : "true",
                  button == 3 ? "history.back()" : "history.forward()");
    (void)window->evaluate_script(script);
    return TRUE;
}

GdkPixbuf* pixbuf_of(ImageView image) {
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                  static_cast<int>(image.width),
                                                  static_cast<int>(image.height),
                                                  static_cast<int>(image.width * 4));
    g_bytes_unref(bytes);
    return pixbuf;
}

void apply_geometry(GtkWindow* window, const WindowOptions& o) {
    GdkGeometry geometry{};
    int hints = 0;
    if (o.min_width || o.min_height) {
        geometry.min_width = static_cast<int>(std::lround(o.min_width.value_or(0)));
        geometry.min_height = static_cast<int>(std::lround(o.min_height.value_or(0)));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (o.max_width || o.max_height) {
        geometry.max_width = o.max_width ? static_cast<int>(std::lround(*o.max_width)) : G_MAXINT16;
        geometry.max_height =
            o.max_height ? static_cast<int>(std::lround(*o.max_height)) : G_MAXINT16;
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints) {
        gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    }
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
    auto window = std::shared_ptr<Window>(new Window(std::move(native)));
    auto& n = *window->m_native;

    n.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    if (!n.window) return fail("failed to create window");
    gtk_window_set_title(n.window, o.title.c_str());
    gtk_window_set_default_size(n.window, static_cast<int>(std::lround(o.width)),
                                static_cast<int>(std::lround(o.height)));
    apply_geometry(n.window, o);
    gtk_window_set_resizable(n.window, o.resizable);
    gtk_window_set_decorated(n.window, o.decorations);
    gtk_window_set_deletable(n.window, o.closable);
    gtk_window_set_keep_above(n.window, o.always_on_top);
    gtk_window_set_keep_below(n.window, o.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(n.window, o.skip_taskbar);
    gtk_window_set_accept_focus(n.window, o.focusable);
    gtk_window_set_focus_on_map(n.window, o.focus);
    if (o.visible_on_all_workspaces) gtk_window_stick(n.window);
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
    for (const auto& script : setup.init_scripts) {
        scripts += script;
        scripts += "\n;\n";
    }
    if (!scripts.empty()) {
        WebKitUserScript* script = webkit_user_script_new(
            scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(n.content.get(), script);
        webkit_user_script_unref(script);
    }
    if (setup.ipc_channel) {
        gtk::register_script_message_handler(n.content.get(), "ipc");
        connect(n.content.get(), "script-message-received::ipc", on_script_message, window);
    }

    n.webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                             webkit_web_context_get_default(),
                                             "user-content-manager", n.content.get(), nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(n.webview);
    webkit_settings_set_enable_javascript(settings, !o.javascript_disabled);
    webkit_settings_set_enable_developer_extras(settings, o.devtools.value_or(false));
    if (o.user_agent) webkit_settings_set_user_agent(settings, o.user_agent->c_str());
    if (o.background_color) {
        const auto& c = *o.background_color;
        GdkRGBA rgba{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
        webkit_web_view_set_background_color(n.webview, &rgba);
    }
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
    connect(n.webview, "load-changed", on_load_changed, window);
    connect(n.webview, "load-failed", on_load_failed, window);
    connect(n.webview, "button-press-event", on_extra_button, window);
    connect(n.webview, "button-release-event", on_extra_button, window);
    gtk::watch_theme_and_drops(window, o.drag_drop_enabled);

    if (o.maximized) gtk_window_maximize(n.window);
    if (o.fullscreen) gtk_window_fullscreen(n.window);
    gtk_widget_show_all(GTK_WIDGET(n.layout));
    n.last_scale = gtk_widget_get_scale_factor(GTK_WIDGET(n.window));
    webkit_web_view_load_uri(n.webview, url.c_str());
    if (o.visible) {
        gtk_widget_show(GTK_WIDGET(n.window));
        if (o.focus) gtk_window_present(n.window);
    }
    return window;
}

const std::string& Window::label() const { return m_native->label; }
bool Window::alive() const { return !m_native->destroyed && m_native->window; }

Result<void> Window::unminimize() {
    if (!alive()) return gone();
    gtk_window_deiconify(m_native->window);
    return {};
}

Result<void> Window::show() {
    if (!alive()) return gone();
    gtk_widget_show(GTK_WIDGET(m_native->window));
    gtk_window_present(m_native->window);
    return {};
}

Result<void> Window::hide() {
    if (!alive()) return gone();
    gtk_widget_hide(GTK_WIDGET(m_native->window));
    return {};
}

Result<void> Window::set_focus() {
    if (!alive()) return gone();
    if (!is_visible() || is_minimized()) return {};
    gtk::present_with_focus(m_native->window);
    return {};
}

Result<void> Window::navigate(std::string_view url) {
    if (!alive()) return gone();
    webkit_web_view_load_uri(m_native->webview, std::string(url).c_str());
    return {};
}

Result<void> Window::minimize() {
    if (!alive()) return gone();
    gtk_window_iconify(m_native->window);
    return {};
}

Result<void> Window::maximize() {
    if (!alive()) return gone();
    gtk_window_maximize(m_native->window);
    return {};
}

Result<void> Window::unmaximize() {
    if (!alive()) return gone();
    gtk_window_unmaximize(m_native->window);
    return {};
}

Result<void> Window::center() {
    if (!alive()) return gone();
    GdkMonitor* monitor = gtk::monitor_of(GTK_WIDGET(m_native->window));
    if (!monitor) return fail("failed to get monitor");
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(m_native->window, &width, &height);
    gtk_window_move(m_native->window, area.x + (area.width - width) / 2,
                    area.y + (area.height - height) / 2);
    return {};
}

Result<void> Window::close() {
    if (!alive()) return gone();
    gtk_window_close(m_native->window);
    return {};
}

Result<void> Window::destroy() {
    if (!alive()) return gone();
    gtk_widget_destroy(GTK_WIDGET(m_native->window));
    return {};
}

Result<void> Window::set_title(std::string_view title) {
    if (!alive()) return gone();
    gtk_window_set_title(m_native->window, std::string(title).c_str());
    return {};
}

Result<void> Window::set_icon(ImageView icon) {
    if (!alive()) return gone();
    if (icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4 || icon.width == 0) {
        return fail("invalid icon: the RGBA data does not match its size");
    }
    GdkPixbuf* pixbuf = pixbuf_of(icon);
    gtk_window_set_icon(m_native->window, pixbuf);
    g_object_unref(pixbuf);
    return {};
}

Result<void> Window::set_fullscreen(bool on) {
    if (!alive()) return gone();
    if (on) {
        gtk_window_fullscreen(m_native->window);
    } else {
        gtk_window_unfullscreen(m_native->window);
    }
    return {};
}

Result<void> Window::set_menu_bar(std::shared_ptr<MenuItem> menu) {
    if (!alive()) return gone();
    if (menu && !menu->is_container()) return fail("unexpected menu item kind");
    auto& n = *m_native;
    if (n.menu_view) {
        gtk_window_remove_accel_group(n.window, n.menu_view->accel_group());
        n.menu_view.reset();
        n.menu_bar = nullptr;
    }
    if (!menu) return {};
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

Result<void> Window::popup_menu(std::shared_ptr<MenuItem> menu, std::optional<PhysicalPosition> at) {
    if (!alive()) return gone();
    if (!menu || !menu->is_container()) return fail("unexpected menu item kind");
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
    if (trigger) gdk_event_free(trigger);
    return {};
}

Result<void> Window::evaluate_script(std::string_view script) {
    if (!alive()) return gone();
    gtk::evaluate_javascript(m_native->webview, script);
    return {};
}

Result<void> Window::execute_editing_command(std::string_view command) {
    if (!alive()) return gone();
    webkit_web_view_execute_editing_command(m_native->webview, std::string(command).c_str());
    return {};
}

std::string Window::title() const {
    if (!alive()) return {};
    const char* t = gtk_window_get_title(m_native->window);
    return t ? t : "";
}

std::string Window::url() const {
    if (!alive()) return {};
    const char* u = webkit_web_view_get_uri(m_native->webview);
    return u ? u : "";
}

bool Window::is_visible() const { return alive() && gtk_widget_get_visible(GTK_WIDGET(m_native->window)); }
bool Window::is_minimized() const { return alive() && (m_native->state & GDK_WINDOW_STATE_ICONIFIED); }
bool Window::is_maximized() const { return alive() && gtk_window_is_maximized(m_native->window); }
bool Window::is_fullscreen() const { return alive() && (m_native->state & GDK_WINDOW_STATE_FULLSCREEN); }
bool Window::is_focused() const { return alive() && gtk_window_is_active(m_native->window); }
bool Window::is_resizable() const { return alive() && gtk_window_get_resizable(m_native->window); }

double Window::scale_factor() const {
    return alive() ? gtk_widget_get_scale_factor(GTK_WIDGET(m_native->window)) : 1.0;
}

PhysicalSize Window::inner_size() const {
    if (!alive()) return {};
    int width = 0, height = 0;
    gtk_window_get_size(m_native->window, &width, &height);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_native->window));
    return {static_cast<uint32_t>(width * scale), static_cast<uint32_t>(height * scale)};
}

PhysicalSize Window::outer_size() const {
    if (!alive()) return {};
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_native->window));
    if (!gdk) return inner_size();
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_native->window));
    return {static_cast<uint32_t>(frame.width * scale), static_cast<uint32_t>(frame.height * scale)};
}

PhysicalPosition Window::inner_position() const {
    if (!alive()) return {};
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_native->window));
    if (!gdk) return {};
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_native->window));
    return {x * scale, y * scale};
}

PhysicalPosition Window::outer_position() const {
    if (!alive()) return {};
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_native->window));
    if (!gdk) return {};
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_native->window));
    return {frame.x * scale, frame.y * scale};
}

std::optional<Monitor> Window::current_monitor() const {
    if (!alive()) return std::nullopt;
    GdkMonitor* monitor = gtk::monitor_of(GTK_WIDGET(m_native->window));
    if (!monitor) return std::nullopt;
    return gtk::describe(monitor);
}

}  // namespace lv::platform
