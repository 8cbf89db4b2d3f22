#include "platform/gtk/compat.h"

#include <gdk/gdkx.h>

#include <cmath>
#include <string>

namespace lv::platform::gtk {

void register_script_message_handler(WebKitUserContentManager* manager, const char* name) {
#if WEBKIT_CHECK_VERSION(2, 40, 0) && defined(WEBKIT_API_2022)
    webkit_user_content_manager_register_script_message_handler(manager, name, nullptr);
#else
    webkit_user_content_manager_register_script_message_handler(manager, name);
#endif
}

void evaluate_javascript(WebKitWebView* webview, std::string_view script) {
    webkit_web_view_evaluate_javascript(webview, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void present_with_focus(GtkWindow* window) {
    // An X server time lets the window manager's focus-stealing prevention
    // accept the request; GDK_CURRENT_TIME alone is refused by some.
    guint32 time = GDK_CURRENT_TIME;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk && GDK_IS_X11_WINDOW(gdk)) {
        time = gdk_x11_get_server_time(gdk);
    }
    gtk_window_present_with_time(window, time);
}

GdkMonitor* monitor_of(GtkWidget* widget) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gdk) {
        if (GdkMonitor* m = gdk_display_get_monitor_at_window(display, gdk)) return m;
    }
    if (GdkMonitor* m = gdk_display_get_primary_monitor(display)) return m;
    return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

Monitor describe(GdkMonitor* monitor) {
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry;
    GdkRectangle work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    Monitor m;
    if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
    m.size = {static_cast<uint32_t>(geometry.width * scale), static_cast<uint32_t>(geometry.height * scale)};
    m.position = {geometry.x * scale, geometry.y * scale};
    m.work_area_size = {static_cast<uint32_t>(work.width * scale), static_cast<uint32_t>(work.height * scale)};
    m.work_area_position = {work.x * scale, work.y * scale};
    m.scale_factor = scale;
    return m;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

GtkStatusIcon* status_icon_new() { return gtk_status_icon_new(); }

void status_icon_set_pixbuf(GtkStatusIcon* icon, GdkPixbuf* pixbuf) {
    gtk_status_icon_set_from_pixbuf(icon, pixbuf);
}

void status_icon_set_tooltip(GtkStatusIcon* icon, const char* text) {
    gtk_status_icon_set_tooltip_text(icon, text);
    gtk_status_icon_set_has_tooltip(icon, text != nullptr);
}

void status_icon_set_title(GtkStatusIcon* icon, const char* title) {
    gtk_status_icon_set_title(icon, title ? title : "");
}

void status_icon_set_visible(GtkStatusIcon* icon, bool visible) {
    gtk_status_icon_set_visible(icon, visible);
}

bool status_icon_is_visible(GtkStatusIcon* icon) { return gtk_status_icon_get_visible(icon); }

bool status_icon_geometry(GtkStatusIcon* icon, GdkRectangle* area) {
    return gtk_status_icon_get_geometry(icon, nullptr, area, nullptr);
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace lv::platform::gtk
