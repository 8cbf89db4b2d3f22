#pragma once

// Differences between GTK/WebKitGTK versions, and toolkit calls whose exact
// form depends on the version, are kept here and nowhere else.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>

#include "platform/types.h"

namespace lv::platform::gtk {

// Registers the handler `name` for scripts of the script world `world` only.
void register_script_message_handler(WebKitUserContentManager* manager, const char* name,
                                     const char* world);
void evaluate_javascript(WebKitWebView* webview, std::string_view script);
// Raises the window and gives it the keyboard focus, ahead of other
// applications.
void present_with_focus(GtkWindow* window);
GdkMonitor* monitor_of(GtkWidget* widget);
Monitor describe(GdkMonitor* monitor);

// The time stamp for a request made outside of an input event's handler.
guint32 request_time(GtkWidget* widget);
// The theme the toolkit's settings ask for (a dark variant preferred, or a
// theme whose name says dark).
Theme settings_theme();
// Asks every window for `theme`; null restores the setting found at start.
void set_preferred_theme(std::optional<Theme> theme);

// The XEmbed status icon (GtkStatusIcon, deprecated since GTK 3.14 but still
// the only way to reach XEmbed system trays). The deprecation warnings are
// silenced here and only here.
GtkStatusIcon* status_icon_new();  // transfer full
void status_icon_set_pixbuf(GtkStatusIcon* icon, GdkPixbuf* pixbuf);
void status_icon_set_tooltip(GtkStatusIcon* icon, const char* text);
void status_icon_set_title(GtkStatusIcon* icon, const char* title);
void status_icon_set_visible(GtkStatusIcon* icon, bool visible);
bool status_icon_is_visible(GtkStatusIcon* icon);
// Whether an XEmbed tray has taken the icon in; "notify::embedded" follows it.
bool status_icon_is_embedded(GtkStatusIcon* icon);
// The icon's area on the screen; false while it is not embedded.
bool status_icon_geometry(GtkStatusIcon* icon, GdkRectangle* area);

// Keeps the pointer inside `window` until released: an X pointer grab with
// the window as its confine window (GDK's own grabs have none). With owner
// events on, this application's windows get their events as before. False
// when the grab is refused, and on other display servers.
bool confine_pointer(GdkWindow* window);
void release_pointer(GdkDisplay* display);

}  // namespace lv::platform::gtk
