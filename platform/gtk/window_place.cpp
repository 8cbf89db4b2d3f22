/*
 * Reads the position and size of a toplevel while it is shown in its normal state, and later moves
 * and resizes it back to them.
 */
#include "platform/gtk/window_place.h"

namespace lv::platform::gtk {

std::optional<WindowPlace> place_of(GtkWindow* window) {
    GtkWidget* widget = GTK_WIDGET(window);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk || !gtk_widget_get_visible(widget))
        return std::nullopt;
    const auto unusual = GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED |
                         GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
    // One of these bits is enough: a tiled window's size must not be kept as its normal one.
    if (gdk_window_get_state(gdk) & unusual)
        return std::nullopt;
    WindowPlace place;
    gtk_window_get_position(window, &place.x, &place.y);
    gtk_window_get_size(window, &place.width, &place.height);
    return place;
}

void restore_place(GtkWindow* window, const WindowPlace& place) {
    // The first placement is done; from now on the user's place counts.
    gtk_window_set_position(window, GTK_WIN_POS_NONE);
    gtk_window_move(window, place.x, place.y);
    // A default WindowPlace has no size, and GTK refuses to resize to zero.
    if (place.width > 0 && place.height > 0)
        gtk_window_resize(window, place.width, place.height);
}

}  // namespace lv::platform::gtk
