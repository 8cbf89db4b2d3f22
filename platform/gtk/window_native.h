#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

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
    // Where the window was when it was last hidden; it comes back there.
    std::optional<gtk::WindowPlace> kept_place;
};

namespace gtk {
// The window that hosts `webview`, if it is one of ours.
std::shared_ptr<Window> window_of(WebKitWebView* webview);
// Lets go of the scheme requests kept pending for `webview`'s page, once the
// process that ran the page has ended.
void drop_parked_requests(WebKitWebView* webview);
}  // namespace gtk

}  // namespace lv::platform
