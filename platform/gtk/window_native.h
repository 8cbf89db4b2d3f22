#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/menu_view.h"
#include "platform/gtk/window_place.h"
#include "platform/window.h"

namespace lv::platform {

// Backend state of one window. The widgets are owned by GTK (a toplevel owns
// itself until destroyed); we only keep pointers that are cleared on destroy.
struct Window::Native {
    std::string label;
    WindowObserver* observer = nullptr;
    GtkWindow* window = nullptr;
    GtkBox* layout = nullptr;
    GtkWidget* menu_bar = nullptr;
    WebKitWebView* webview = nullptr;
    // A shown window draws its first frame before its webview is made (the
    // engine's start costs tens of milliseconds); until then this makes it,
    // and `placeholder` takes its place in the colour it will have.
    mutable std::function<void()> make_webview;
    GtkWidget* placeholder = nullptr;
    gtk::GObjectPtr<WebKitUserContentManager> content;
    std::unique_ptr<gtk::MenuView> menu_view;   // the menu bar
    std::unique_ptr<gtk::MenuView> popup_view;  // the last context menu
    GdkWindowState state = static_cast<GdkWindowState>(0);
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool always_on_top = false;
    bool ignore_cursor_events = false;
    bool cursor_visible = true;
    std::string cursor_name = "default";
    std::optional<Theme> theme;
    Window::SizeLimits limits;
    gtk::GObjectPtr<GtkCssProvider> background;
    // Bounds of the webview when it does not fill the window (logical); it
    // then sits in `fixed`, which takes the window's content area.
    bool webview_auto_resize = true;
    GtkWidget* fixed = nullptr;
    LogicalPosition webview_position;
    std::optional<LogicalSize> webview_size;
    bool focused = false;
    bool destroyed = false;
    PhysicalSize last_size;
    PhysicalPosition last_position;
    int last_scale = 1;
    int extra_button_clicks = 1;
    // A print dialog is open: the page gets one at a time.
    bool printing = false;
    // The find bar, made when it first opens.
    GtkWidget* find_bar = nullptr;
    GtkWidget* find_entry = nullptr;
    GtkWidget* find_count = nullptr;
    // Where the window was when it was last hidden; it comes back there.
    std::optional<gtk::WindowPlace> kept_place;
};

namespace gtk {

// The one guard of every operation on a window or its webview: the caller is
// on the main thread ("not on the main thread" otherwise) and the window is
// still there ("window not found" otherwise).
Result<void> guard(const Window::Native& n);
// guard() for operations on the webview: makes it first if it is not yet.
Result<void> webview_guard(const Window::Native& n);
// Makes the webview now if it is still to be made; nothing otherwise.
void make_webview_now(const Window::Native& n);

// A weak handle to a window for C callbacks, and the key under which the
// webview keeps one.
using WindowBox = WeakBox<Window>;
inline constexpr const char* kWindowKey = "lv-window";
// The window of a callback's box, while it is alive.
std::shared_ptr<Window> window_from(gpointer box);
// Connects the window's signals to the observer, and the webview's once it
// exists; page messages (window.ipc) separately, before the webview exists.
void connect_window_signals(const std::shared_ptr<Window>& window);
void connect_webview_signals(const std::shared_ptr<Window>& window);
void connect_script_messages(const std::shared_ptr<Window>& window);

// Owning handles for the C types of the window files that are not GObjects
// (GBytesPtr and the GLib ones are in gobject_ptr.h).
using UserScriptPtr = std::unique_ptr<WebKitUserScript, GReleaser<webkit_user_script_unref>>;
using GdkEventPtr = std::unique_ptr<GdkEvent, GReleaser<gdk_event_free>>;
using CairoRegionPtr = std::unique_ptr<cairo_region_t, GReleaser<cairo_region_destroy>>;

// Logical pixels rounded to whole ones.
int pixels(double logical);
GdkRGBA rgba_of(Color c);
GObjectPtr<GdkPixbuf> pixbuf_of(ImageView image);
GdkDevice* pointer_of(GtkWidget* widget);
// Apply the state kept in `n` to the toolkit window: size hints, the actions
// the window manager offers, the input shape and the pointer.
void apply_size_limits(Window::Native& n);
void apply_functions(Window::Native& n);
void apply_input_shape(Window::Native& n);
void apply_cursor(Window::Native& n);
// The webview's bounds: filling the window, or its own (in a GtkFixed).
void apply_webview_bounds(Window::Native& n);
// The webview's current bounds become explicit ones.
void freeze_webview_bounds(Window::Native& n);

// The find bar of the window (find_bar.cpp).
void show_find_bar(const std::shared_ptr<Window>& window);

// The window that hosts `webview`, if it is one of ours.
std::shared_ptr<Window> window_of(WebKitWebView* webview);
// Lets go of the scheme requests kept pending for `webview`'s page, once the
// process that ran the page has ended.
void drop_parked_requests(WebKitWebView* webview);
}  // namespace gtk

}  // namespace lv::platform
