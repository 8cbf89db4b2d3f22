// A window: its creation, presentation, menus and queries. State and
// geometry setters are in window_state.cpp, the webview in webview.cpp, the
// signals in window_signals.cpp.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <string>
#include <utility>

#include "platform/event_loop.h"
#include "platform/gtk/compat.h"
#include "platform/gtk/first_frame.h"
#include "platform/gtk/key_routing.h"
#include "platform/gtk/message_channel.h"
#include "platform/gtk/page_windows.h"
#include "platform/gtk/wayland.h"
#include "platform/gtk/web_context.h"
#include "platform/gtk/web_services.h"
#include "platform/gtk/window_events.h"
#include "platform/gtk/window_native.h"

namespace lv::platform {

// The webview part refers back to this window and reaches the native state through it, so it must
// not outlive the window.
Window::Window(std::unique_ptr<Native> native) : m_native(std::move(native)), m_webview(*this) {}

// There is no toplevel to destroy when make() failed to create one.
Window::~Window() {
    if (m_native && m_native->window) {
        gtk_widget_destroy(GTK_WIDGET(m_native->window));
    }
}

namespace {

// The webview of a window, in the place the placeholder kept for it, and the
// start of its first load: `url`, or nothing for a window a page opened,
// whose webview is related to its opener's (`related`) and into which the
// engine loads what the page asked for.
void make_webview(const std::shared_ptr<Window>& window, const WindowSpec& o,
                  const std::optional<std::string>& url, const WebViewSetup& setup,
                  WebKitWebView* related = nullptr) {
    auto& n = window->native();
    // Each webview gets a content manager of its own, so scripts and messages of one window do not
    // reach another.
    n.content = gtk::GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    std::string scripts;
    // The message channel goes first in the joined script, so that the init scripts after it
    // already find it in place.
    if (setup.ipc_channel) {
        gtk::connect_script_messages(window);
        scripts = gtk::install_message_channel(n.content.get(), setup.max_message_chars);
    }
    // The separator keeps the scripts apart. Without the semicolon, one that ends in a bare
    // expression would be called as a function by a next one that begins with a parenthesis;
    // without the line break before it, a closing line comment would swallow it.
    for (const auto& script : setup.init_scripts) {
        scripts += script;
        scripts += "\n;\n";
    }
    if (!scripts.empty()) {
        // Runs at document start, before the page's own scripts, and in the top frame only, so
        // embedded frames get neither the channel nor the init scripts. The two null lists mean no
        // limit by address. The content manager keeps its own reference, so this one may go at the
        // end of the block.
        const gtk::UserScriptPtr script(
            webkit_user_script_new(scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(n.content.get(), script.get());
    }

    // A related view shares its opener's web process (and so its context):
    // the engine gives the page its window.opener only then. Its own user
    // content keeps its messages apart from the opener's.
    n.webview =
        related
            ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                           "user-content-manager", n.content.get(), nullptr))
            : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", gtk::web_context(),
                                           "user-content-manager", n.content.get(), nullptr));
    // Set before the load below, so that the settings already hold for the first page.
    WebKitSettings* settings = webkit_web_view_get_settings(n.webview);
    webkit_settings_set_enable_javascript(settings, !o.javascript_disabled);
    webkit_settings_set_enable_developer_extras(settings, o.devtools);
    if (o.user_agent)
        webkit_settings_set_user_agent(settings, o.user_agent->c_str());
    if (o.background_color) {
        const GdkRGBA rgba = gtk::rgba_of(*o.background_color);
        webkit_web_view_set_background_color(n.webview, &rgba);
    }
    // The box is freed together with the webview.
    g_object_set_data_full(G_OBJECT(n.webview), gtk::kWindowKey, gtk::WindowBox::make(window),
                           [](gpointer p) { gtk::WindowBox::destroy(p); });
    // The webview takes the placeholder's place, and the keyboard focus
    // that GTK gives a window's first focusable widget when it is shown.
    const bool focus = !gtk_window_get_focus(n.window);
    // The pointer is cleared in the same step as the widget is destroyed, so `n` never points to a
    // dead placeholder.
    if (n.placeholder) {
        gtk_widget_destroy(std::exchange(n.placeholder, nullptr));
    }
    // The first load starts before the webview joins the window: started
    // from a webview already in a shown window, the engine keeps about 15 MB
    // more (measured with bench/startup_bench).
    if (url)
        webkit_web_view_load_uri(n.webview, url->c_str());
    // Packed from the end and expanding, as the placeholder was: the webview takes all the height
    // that a menu bar at the start leaves over.
    gtk_box_pack_end(n.layout, GTK_WIDGET(n.webview), TRUE, TRUE, 0);

    gtk::connect_webview_signals(window);
    gtk::handle_new_windows(n.webview);
    gtk::attach_web_services(window);
    // These handlers claim drags that carry files; without them such drags stay with the engine.
    if (o.drag_drop_enabled)
        gtk::watch_drops(window);
    gtk_widget_show(GTK_WIDGET(n.webview));
    if (focus)
        gtk_widget_grab_focus(GTK_WIDGET(n.webview));
}

}  // namespace

// Makes the toplevel first and the webview later. For a visible window the webview waits for the
// first frame, so that the window is on screen without waiting for the engine; until then methods
// that need the webview return an error or an empty value. A hidden window has no frame to wait
// for, so its webview is there when this returns.
Result<std::shared_ptr<Window>> Window::create(const WindowSpec& o, const std::string& url,
                                               const WebViewSetup& setup,
                                               WindowObserver* observer) {
    // GTK is used from the main thread only; a call from another one logs a critical message and
    // returns NotOnMainThread.
    g_return_val_if_fail(EventLoop::is_main_thread(), fail(ErrorCode::NotOnMainThread));
    LV_TRY_ASSIGN(auto window, make(o, observer));
    auto& n = window->native();
    // Stored inside the window itself, so it holds the window weakly: a strong reference would be
    // a cycle and the window would never be freed. The spec, address and setup are copied because
    // the caller's references may be gone when the first frame comes.
    n.make_webview = [weak = std::weak_ptr<Window>(window), options = o, url, setup] {
        if (auto w = weak.lock(); w && w->alive())
            make_webview(w, options, url, setup);
    };
    if (o.visible) {
        gtk_widget_show(GTK_WIDGET(n.window));
        if (o.focus)
            gtk_window_present(n.window);
        // The window may be closed before it has drawn anything; then no webview is made.
        gtk::after_first_frame(GTK_WIDGET(n.window), [weak = std::weak_ptr<Window>(window)] {
            if (auto w = weak.lock())
                gtk::make_webview_now(w->native());
        });
    } else {
        gtk::make_webview_now(n);
    }
    return window;
}

// Unlike create(), makes the webview before it returns and starts no load: the engine needs the
// view at hand to load what the page asked for. The window is not shown here.
Result<std::shared_ptr<Window>> Window::create_for_page(const WindowSpec& o,
                                                        const WebViewSetup& setup,
                                                        WindowObserver* observer, Window& opener) {
    g_return_val_if_fail(EventLoop::is_main_thread(), fail(ErrorCode::NotOnMainThread));
    // A live opener is not enough: its webview may still be waiting for the first frame, and the
    // new view has to be related to an existing one.
    LV_TRY(gtk::guard(opener.native()));
    if (!opener.native().webview)
        return fail("the opener has no webview");
    auto spec = o;
    spec.visible = false;
    LV_TRY_ASSIGN(auto window, make(spec, observer));
    make_webview(window, spec, std::nullopt, setup, opener.native().webview);
    return window;
}

// The toplevel of a window, with the placeholder where its webview goes.
Result<std::shared_ptr<Window>> Window::make(const WindowSpec& o, WindowObserver* observer) {
    auto native = std::make_unique<Native>();
    native->label = o.label;
    native->observer = observer;
    native->resizable = o.resizable;
    native->maximizable = o.maximizable;
    native->minimizable = o.minimizable;
    native->always_on_top = o.always_on_top;
    native->theme = o.theme;
    // Stored before apply_size_limits(n) below, which has only `n` to take them from.
    native->limits = {o.min_width, o.min_height, o.max_width, o.max_height};
    // From here on the shared pointer owns everything, so a failing return cleans up through
    // ~Window.
    auto window = std::shared_ptr<Window>(new Window(std::move(native)));
    auto& n = *window->m_native;

    n.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    if (!n.window)
        return fail("failed to create window");
    gtk_window_set_title(n.window, o.title.c_str());
    // Logical sizes are rounded to whole pixels, halves away from zero: 800.5 becomes 801.
    gtk_window_set_default_size(n.window, static_cast<int>(std::lround(o.width)),
                                static_cast<int>(std::lround(o.height)));
    gtk::apply_size_limits(n);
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
    // Centring wins over a given position, and a position counts only with both coordinates: with
    // `x` alone the window manager chooses the place.
    if (o.center) {
        gtk_window_set_position(n.window, GTK_WIN_POS_CENTER);
    } else if (o.x && o.y) {
        gtk_window_move(n.window, static_cast<int>(std::lround(*o.x)),
                        static_cast<int>(std::lround(*o.y)));
    }

    // One vertical box holds the window's content: the menu bar is packed from the start, the
    // placeholder and later the webview from the end.
    n.layout = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_container_add(GTK_CONTAINER(n.window), GTK_WIDGET(n.layout));

    // The page's area until the webview is made, in the colour the webview
    // will show before the page paints: no flash of another colour.
    const GdkRGBA page_colour =
        gtk::rgba_of(o.background_color.value_or(Color{255, 255, 255, 255}));
    n.placeholder = gtk_drawing_area_new();
    // The handler gets a colour of its own on the heap, since it draws long after make() has
    // returned. The colour is freed with the handler, when the placeholder is destroyed.
    g_signal_connect_data(
        n.placeholder, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
            gdk_cairo_set_source_rgba(cr, static_cast<const GdkRGBA*>(data));
            cairo_paint(cr);
            return FALSE;
        }),
        new GdkRGBA(page_colour),
        [](gpointer data, GClosure*) { delete static_cast<GdkRGBA*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_box_pack_end(n.layout, n.placeholder, TRUE, TRUE, 0);
    if (o.background_color)
        (void)window->set_background_color(o.background_color);
    // A window whose spec names no theme leaves the preference as it is.
    if (o.theme)
        gtk::set_preferred_theme(o.theme);

    // Connected before the maximize and fullscreen requests below, so that the handlers are in
    // place for the state changes these cause.
    gtk::connect_window_signals(window);
    gtk::route_keys_to_focus_first(window);
    gtk::watch_theme(window);

    // The window is not mapped yet; GTK remembers both requests and applies them when it is shown.
    if (o.maximized)
        gtk_window_maximize(n.window);
    if (o.fullscreen)
        gtk_window_fullscreen(n.window);
    gtk::log_first_frame(GTK_WIDGET(n.window), n.label);
    // Shows the content but not the toplevel: whether the window appears is for the caller to
    // decide.
    gtk_widget_show_all(GTK_WIDGET(n.layout));
    n.last_scale = gtk_widget_get_scale_factor(GTK_WIDGET(n.window));
    return window;
}

const std::string& Window::label() const {
    return m_native->label;
}

// A destroyed window draws no more frames, so the work is posted to the event loop instead: it
// still runs, but not inside this call.
void Window::after_first_frame(std::function<void()> work) {
    if (!alive()) {
        EventLoop::post(std::move(work));
        return;
    }
    gtk::after_first_frame(GTK_WIDGET(m_native->window), std::move(work));
}

// Both conditions count: a Window object can outlive its toplevel while someone holds a shared
// pointer to it.
bool Window::alive() const {
    return !m_native->destroyed && m_native->window;
}

Result<void> Window::unminimize() {
    LV_TRY(gtk::guard(*m_native));
    gtk_window_deiconify(m_native->window);
    return {};
}

Result<void> Window::show() {
    LV_TRY(gtk::guard(*m_native));
    // Restored before the window is shown, so that it does not appear elsewhere and then jump. A
    // window already on screen is left where the user has it.
    if (!is_visible() && m_native->kept_place)
        gtk::restore_place(m_native->window, *m_native->kept_place);
    gtk_widget_show(GTK_WIDGET(m_native->window));
    // With a real X server time: the user time GTK would otherwise use is 0
    // in a process that has had no input yet (a restarted instance, one that
    // receives a hand-off), and window managers may then refuse the focus.
    gtk::present_with_focus(m_native->window);
    return {};
}

Result<void> Window::hide() {
    LV_TRY(gtk::guard(*m_native));
    // Read while the window is still on screen. When no place can be told, the one kept before
    // stays.
    if (auto place = gtk::place_of(m_native->window))
        m_native->kept_place = place;
    gtk_widget_hide(GTK_WIDGET(m_native->window));
    return {};
}

Result<void> Window::show_minimized() {
    LV_TRY(gtk::guard(*m_native));
    // GTK counts a minimized window as visible, so this also leaves one alone that is already
    // minimized.
    if (is_visible())
        return {};
    if (m_native->kept_place)
        gtk::restore_place(m_native->window, *m_native->kept_place);
    // Iconified before it is mapped: it is mapped in the iconic state.
    gtk_window_iconify(m_native->window);
    gtk_widget_show(GTK_WIDGET(m_native->window));
    return {};
}

Result<void> Window::set_focus() {
    LV_TRY(gtk::guard(*m_native));
    // Does not bring a window up: a hidden or minimized one stays as it is, and the call still
    // succeeds. show() is the way to bring up a hidden one.
    if (!is_visible() || is_minimized())
        return {};
    gtk::present_with_focus(m_native->window);
    return {};
}

Result<void> Window::minimize() {
    LV_TRY(gtk::guard(*m_native));
    // A request to the window manager, which may act later or not at all; is_minimized() can still
    // be false right after. The same goes for maximizing and fullscreen.
    gtk_window_iconify(m_native->window);
    return {};
}

Result<void> Window::maximize() {
    LV_TRY(gtk::guard(*m_native));
    gtk_window_maximize(m_native->window);
    return {};
}

Result<void> Window::unmaximize() {
    LV_TRY(gtk::guard(*m_native));
    gtk_window_unmaximize(m_native->window);
    return {};
}

Result<void> Window::center() {
    LV_TRY(gtk::guard(*m_native));
    GdkMonitor* monitor = gtk::monitor_of(GTK_WIDGET(m_native->window));
    if (!monitor)
        return fail("failed to get monitor");
    GdkRectangle area;
    // The work area leaves out panels and need not start at 0. On a second monitor with its area
    // at x 1920 and 1280 wide, a window 800 wide goes to 1920 + 240 = 2160.
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(m_native->window, &width, &height);
    gtk_window_move(m_native->window, area.x + (area.width - width) / 2,
                    area.y + (area.height - height) / 2);
    return {};
}

Result<void> Window::close() {
    LV_TRY(gtk::guard(*m_native));
    // Takes the same path as the user's close button, so a handler of the delete event can still
    // refuse it; destroy() does not ask.
    gtk_window_close(m_native->window);
    return {};
}

Result<void> Window::destroy() {
    LV_TRY(gtk::guard(*m_native));
    gtk_widget_destroy(GTK_WIDGET(m_native->window));
    return {};
}

Result<void> Window::set_title(std::string_view title) {
    LV_TRY(gtk::guard(*m_native));
    gtk_window_set_title(m_native->window, std::string(title).c_str());
    return {};
}

Result<void> Window::set_icon(ImageView icon) {
    LV_TRY(gtk::guard(*m_native));
    // Four bytes a pixel: a 16 by 16 icon needs 1024. The cast makes the product a size_t, so that
    // large sizes do not overflow in 32 bits.
    if (icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4 || icon.width == 0) {
        return fail("invalid icon: the RGBA data does not match its size");
    }
    const auto pixbuf = gtk::pixbuf_of(icon);
    gtk_window_set_icon(m_native->window, pixbuf.get());
    return {};
}

Result<void> Window::set_fullscreen(bool on) {
    LV_TRY(gtk::guard(*m_native));
    if (on) {
        gtk_window_fullscreen(m_native->window);
    } else {
        gtk_window_unfullscreen(m_native->window);
    }
    return {};
}

Result<void> Window::set_menu_bar(std::shared_ptr<MenuItem> menu) {
    LV_TRY(gtk::guard(*m_native));
    // Checked before the old bar is touched, so a wrong kind of item leaves the present menu bar
    // in place. A null menu is valid and removes the bar.
    if (menu && !menu->is_container())
        return fail(ErrorCode::UnexpectedMenuItemKind);
    auto& n = *m_native;
    if (n.menu_view) {
        // The accelerators come off the window first, while the view that hands out their group
        // still exists.
        gtk_window_remove_accel_group(n.window, n.menu_view->accel_group());
        n.menu_view.reset();
        // Only borrowed from the view just destroyed, so it has to be cleared with it.
        n.menu_bar = nullptr;
    }
    if (!menu)
        return {};
    n.menu_view = std::make_unique<gtk::MenuView>(std::move(menu), gtk::MenuView::Form::Bar);
    n.menu_bar = n.menu_view->widget();
    gtk_box_pack_start(n.layout, n.menu_bar, FALSE, FALSE, 0);
    // Moved to the front of the box, so that the bar is above whatever else has been packed there.
    gtk_box_reorder_child(n.layout, n.menu_bar, 0);
    gtk_window_add_accel_group(n.window, n.menu_view->accel_group());
    gtk_widget_show_all(n.menu_bar);
    return {};
}

Result<void> Window::show_find_bar() {
    LV_TRY(gtk::webview_guard(*m_native));
    gtk::show_find_bar(shared_from_this());
    return {};
}

// Null when the window has no menu bar.
std::shared_ptr<MenuItem> Window::menu_bar() const {
    return m_native->menu_view ? m_native->menu_view->menu() : nullptr;
}

Result<void> Window::popup_menu(std::shared_ptr<MenuItem> menu,
                                std::optional<PhysicalPosition> at) {
    LV_TRY(gtk::guard(*m_native));
    if (!menu || !menu->is_container())
        return fail(ErrorCode::UnexpectedMenuItemKind);
    auto& n = *m_native;
    // The previous context menu is closed by now or is replaced; its items'
    // activations have already gone to the event loop.
    n.popup_view = std::make_unique<gtk::MenuView>(std::move(menu), gtk::MenuView::Form::Popup);
    GtkMenu* popup = GTK_MENU(n.popup_view->widget());
    gtk_menu_attach_to_widget(popup, GTK_WIDGET(n.window), nullptr);
    // Null until the window is realized; the menu then opens at the pointer even if a position was
    // given.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(n.window));
    // A copy of the event being handled, freed by the smart pointer, or null when the call does
    // not come from an event; GTK accepts null here.
    const gtk::GdkEventPtr trigger(gtk_get_current_event());
    if (at && gdk) {
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(n.window));
        // From physical to logical pixels with whole-number division: 101 at a scale of 2 becomes
        // 50. With both gravities at north west, the menu's top left corner lands on this point.
        const GdkRectangle rect{at->x / scale, at->y / scale, 1, 1};
        gtk_menu_popup_at_rect(popup, gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                               trigger.get());
    } else {
        gtk_menu_popup_at_pointer(popup, trigger.get());
    }
    return {};
}

std::string Window::title() const {
    if (!gtk::guard(*m_native))
        return {};
    const char* t = gtk_window_get_title(m_native->window);
    return t ? t : "";
}

// True for a minimized window as well; is_minimized() tells the two apart.
bool Window::is_visible() const {
    return gtk::guard(*m_native) && gtk_widget_get_visible(GTK_WIDGET(m_native->window));
}

bool Window::is_minimized() const {
    // Taken from the recorded window state, so it changes when the window manager has acted and
    // not when minimize() is called.
    return gtk::guard(*m_native) && (m_native->state & GDK_WINDOW_STATE_ICONIFIED);
}

bool Window::is_maximized() const {
    return gtk::guard(*m_native) && gtk_window_is_maximized(m_native->window);
}

bool Window::is_fullscreen() const {
    return gtk::guard(*m_native) && (m_native->state & GDK_WINDOW_STATE_FULLSCREEN);
}

bool Window::is_focused() const {
    return gtk::guard(*m_native) && gtk_window_is_active(m_native->window);
}

bool Window::is_resizable() const {
    return gtk::guard(*m_native) && gtk_window_get_resizable(m_native->window);
}

// Whole numbers only, since GTK gives the factor as an int; 1.0 when the window is gone.
double Window::scale_factor() const {
    return gtk::guard(*m_native) ? gtk_widget_get_scale_factor(GTK_WIDGET(m_native->window)) : 1.0;
}

PhysicalSize Window::inner_size() const {
    if (!gtk::guard(*m_native))
        return {};
    int width = 0, height = 0;
    // The size without the window manager's frame, in logical pixels: 800 by 600 at a scale of 2
    // is returned as 1600 by 1200.
    gtk_window_get_size(m_native->window, &width, &height);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_native->window));
    return {static_cast<uint32_t>(width * scale), static_cast<uint32_t>(height * scale)};
}

PhysicalSize Window::outer_size() const {
    if (!gtk::guard(*m_native))
        return {};
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_native->window));
    // Before the window is realized there is no frame to measure, so the inner size stands in.
    if (!gdk)
        return inner_size();
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_native->window));
    return {static_cast<uint32_t>(frame.width * scale),
            static_cast<uint32_t>(frame.height * scale)};
}

PhysicalPosition Window::inner_position() const {
    if (!gtk::guard(*m_native))
        return {};
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_native->window));
    if (!gdk)
        return {};
    int x = 0, y = 0;
    // The corner of the content on the screen, inside the window manager's frame; outer_position()
    // gives the corner of the frame.
    gdk_window_get_origin(gdk, &x, &y);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_native->window));
    return {x * scale, y * scale};
}

PhysicalPosition Window::outer_position() const {
    if (!gtk::guard(*m_native))
        return {};
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_native->window));
    if (!gdk)
        return {};
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_native->window));
    return {frame.x * scale, frame.y * scale};
}

// Empty when the window is gone and also when no monitor can be found for it.
std::optional<Monitor> Window::current_monitor() const {
    if (!gtk::guard(*m_native))
        return std::nullopt;
    GdkMonitor* monitor = gtk::monitor_of(GTK_WIDGET(m_native->window));
    if (!monitor)
        return std::nullopt;
    return gtk::describe(monitor);
}

Result<void> Window::set_parent(Window* parent) {
    LV_TRY(gtk::guard(*m_native));
    // A parent that is null or already destroyed is no error: it clears the present link.
    gtk_window_set_transient_for(m_native->window,
                                 parent && parent->alive() ? parent->m_native->window : nullptr);
    return {};
}

}  // namespace lv::platform
