/*
 * Wraps GTK, GDK, WebKit and Xlib calls whose form or behaviour depends on the library version or
 * the display server. Window presentation, request times and pointer confinement test for X11 at
 * run time and fall back or decline elsewhere. The theme functions read and write one shared
 * GtkSettings object, so an override set here also shows in what settings_theme() reports.
 */
#include "platform/gtk/compat.h"

#include <gdk/gdkx.h>

#include "platform/gtk/activation.h"
#include "platform/gtk/gobject_ptr.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

namespace lv::platform::gtk {

void register_script_message_handler(WebKitUserContentManager* manager, const char* name,
                                     const char* world) {
#if WEBKIT_CHECK_VERSION(2, 40, 0) && defined(WEBKIT_API_2022)
    // Here the plain function takes the world as its third argument; the other API has a separate
    // function for it.
    webkit_user_content_manager_register_script_message_handler(manager, name, world);
#else
    webkit_user_content_manager_register_script_message_handler_in_world(manager, name, world);
#endif
}

void evaluate_javascript(WebKitWebView* webview, std::string_view script) {
    // The length goes along because a string_view need not end in a null byte. With no callback,
    // the script's result and errors are dropped.
    webkit_web_view_evaluate_javascript(webview, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void present_with_focus(GtkWindow* window) {
    // A pending token presents the window itself and is used up, so the time stamp below matters
    // only without one.
    if (present_with_activation_token(window))
        return;
    // An X server time lets the window manager's focus-stealing prevention
    // accept the request; GDK_CURRENT_TIME alone is refused by some.
    guint32 time = GDK_CURRENT_TIME;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk && GDK_IS_X11_WINDOW(gdk)) {
        time = gdk_x11_get_server_time(gdk);
    }
    gtk_window_present_with_time(window, time);
}

// Tries the monitor under the widget's window, then the primary one, then the first listed. A
// widget not yet realized has no GdkWindow and starts at the second step. Callers must expect null
// when the display lists no monitor.
GdkMonitor* monitor_of(GtkWidget* widget) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gdk) {
        if (GdkMonitor* m = gdk_display_get_monitor_at_window(display, gdk))
            return m;
    }
    if (GdkMonitor* m = gdk_display_get_primary_monitor(display))
        return m;
    return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

Monitor describe(GdkMonitor* monitor) {
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry;
    GdkRectangle work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    Monitor m;
    if (const char* model = gdk_monitor_get_model(monitor))
        m.name = model;
    // GDK reports logical units, so every length and offset is multiplied by the scale: 1920 x
    // 1080 at scale 2 becomes 3840 x 2160.
    m.size = {static_cast<uint32_t>(geometry.width * scale),
              static_cast<uint32_t>(geometry.height * scale)};
    m.position = {geometry.x * scale, geometry.y * scale};
    m.work_area_size = {static_cast<uint32_t>(work.width * scale),
                        static_cast<uint32_t>(work.height * scale)};
    m.work_area_position = {work.x * scale, work.y * scale};
    m.scale_factor = scale;
    return m;
}

// Prefers the time of the event being handled, which ties the request to the user's action.
// Outside an event GTK returns GDK_CURRENT_TIME, and on X11 the server is then asked instead.
guint32 request_time(GtkWidget* widget) {
    if (const guint32 now = gtk_get_current_event_time(); now != GDK_CURRENT_TIME)
        return now;
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gdk && GDK_IS_X11_WINDOW(gdk))
        return gdk_x11_get_server_time(gdk);
    return GDK_CURRENT_TIME;
}

Theme settings_theme() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return Theme::Light;
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &name, nullptr);
    // g_object_get returns a copy of the string that the caller must free, hence the owner; the
    // name may also be null.
    GCharPtr owned(name);
    std::string lower = name ? name : "";
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Either sign is enough: a theme named "Adwaita-dark" counts as dark even when the preference
    // is off.
    return prefer_dark || lower.find("dark") != std::string::npos ? Theme::Dark : Theme::Light;
}

void set_preferred_theme(std::optional<Theme> theme) {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return;
    // Read once, before the first override, so that an empty theme can restore it: starting from
    // FALSE, Dark writes TRUE and a later empty value writes FALSE again.
    static std::optional<gboolean> original;  // main thread only
    if (!original) {
        gboolean value = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &value, nullptr);
        original = value;
    }
    const gboolean dark = theme ? *theme == Theme::Dark : *original;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

// GtkStatusIcon is deprecated in GTK 3; keeping its calls inside this region spares callers the
// warnings.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

GtkStatusIcon* status_icon_new() {
    return gtk_status_icon_new();
}

void status_icon_set_pixbuf(GtkStatusIcon* icon, GdkPixbuf* pixbuf) {
    gtk_status_icon_set_from_pixbuf(icon, pixbuf);
}

void status_icon_set_tooltip(GtkStatusIcon* icon, const char* text) {
    gtk_status_icon_set_tooltip_text(icon, text);
    // A null text clears the tooltip and switches it off.
    gtk_status_icon_set_has_tooltip(icon, text != nullptr);
}

void status_icon_set_title(GtkStatusIcon* icon, const char* title) {
    gtk_status_icon_set_title(icon, title ? title : "");
}

void status_icon_set_visible(GtkStatusIcon* icon, bool visible) {
    gtk_status_icon_set_visible(icon, visible);
}

bool status_icon_is_visible(GtkStatusIcon* icon) {
    return gtk_status_icon_get_visible(icon);
}

bool status_icon_is_embedded(GtkStatusIcon* icon) {
    return gtk_status_icon_is_embedded(icon);
}

// The area holds a meaningful value only when this returns true.
bool status_icon_geometry(GtkStatusIcon* icon, GdkRectangle* area) {
    return gtk_status_icon_get_geometry(icon, nullptr, area, nullptr);
}

G_GNUC_END_IGNORE_DEPRECATIONS

bool confine_pointer(GdkWindow* window) {
    if (!GDK_IS_X11_WINDOW(window))
        return false;
    Display* display = GDK_WINDOW_XDISPLAY(window);
    const ::Window xid = GDK_WINDOW_XID(window);
    // The window is passed twice: first to receive the grabbed events, then as the area the
    // pointer cannot leave. The grab fails, for example, when another client holds the pointer or
    // the window is not viewable, so callers must check the result.
    const int status =
        XGrabPointer(display, xid, True, PointerMotionMask | ButtonPressMask | ButtonReleaseMask,
                     GrabModeAsync, GrabModeAsync, xid, None, CurrentTime);
    XFlush(display);
    return status == GrabSuccess;
}

void release_pointer(GdkDisplay* display) {
    if (!GDK_IS_X11_DISPLAY(display))
        return;
    XUngrabPointer(GDK_DISPLAY_XDISPLAY(display), CurrentTime);
    // Xlib only queues the ungrab; without the flush the pointer could stay confined until
    // something else sends the queue.
    XFlush(GDK_DISPLAY_XDISPLAY(display));
}

}  // namespace lv::platform::gtk
