// The state of a window kept beside the toolkit's, and the helpers that apply
// it; the one guard of every window and webview operation.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/event_loop.h"
#include "platform/gtk/window_native.h"

namespace lv::platform::gtk {

// The thread is checked before any field of `n` is read, because the fields have no lock and GTK's
// callbacks change them on the main thread.
Result<void> guard(const Window::Native& n) {
    if (!EventLoop::is_main_thread()) {
        g_critical("a window operation was called off the main thread");
        return fail(ErrorCode::NotOnMainThread);
    }
    if (n.destroyed || !n.window)
        return fail(ErrorCode::WindowNotFound);
    return {};
}

void make_webview_now(const Window::Native& n) {
    // The member is emptied before the call, so a webview operation made while the webview is
    // being built comes back here, finds nothing and does not start a second one.
    if (auto make = std::exchange(n.make_webview, nullptr))
        make();
}

Result<void> webview_guard(const Window::Native& n) {
    // The guard runs first, so a destroyed window gets its error and no webview is built for it.
    LV_TRY(guard(n));
    make_webview_now(n);
    return {};
}

namespace {

// Moves the webview from `from` to `to`, keeping it alive in between.
void move_webview(Window::Native& n, GtkContainer* from, GtkWidget* to) {
    GtkWidget* webview = GTK_WIDGET(n.webview);
    if (gtk_widget_get_parent(webview) == to)
        return;
    // Removing a widget drops its parent's reference, which may be the last one; this one keeps
    // the webview alive until the new parent takes its own.
    const auto keep = GObjectPtr<GtkWidget>::retain(webview);
    gtk_container_remove(from, webview);
    if (GTK_IS_FIXED(to)) {
        gtk_fixed_put(GTK_FIXED(to), webview, 0, 0);
    } else {
        gtk_box_pack_end(GTK_BOX(to), webview, TRUE, TRUE, 0);
    }
}

}  // namespace

std::shared_ptr<Window> window_from(gpointer box) {
    auto window = WindowBox::lock(box);
    return window && window->alive() ? window : nullptr;
}

std::shared_ptr<Window> window_of(WebKitWebView* webview) {
    gpointer data = g_object_get_data(G_OBJECT(webview), kWindowKey);
    return data ? window_from(data) : nullptr;
}

GObjectPtr<GdkPixbuf> pixbuf_of(ImageView image) {
    // The pixels are copied and the pixbuf holds its own reference to the copy, so the image's
    // buffer may go away afterwards. Rows have no padding: 16 pixels make 64 bytes.
    GBytesPtr bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
    return GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4)));
}

int pixels(double logical) {
    // Halves round away from zero: 10.5 becomes 11 and -10.5 becomes -11.
    return static_cast<int>(std::lround(logical));
}

void apply_size_limits(Window::Native& n) {
    const auto& l = n.limits;
    GdkGeometry geometry{};
    int hints = 0;
    // One given bound switches the whole hint on, so the other needs a neutral value: a minimum
    // width of 300 alone gives 300 by 0, and a missing maximum becomes 32767.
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
    // With no bounds left, the null geometry and zero hints take away the limits set earlier.
    gtk_window_set_geometry_hints(n.window, nullptr, hints ? &geometry : nullptr,
                                  static_cast<GdkWindowHints>(hints));
}

// Which actions the window manager offers. GTK sets these itself when the
// close button changes, so they are set again after every such change.
void apply_functions(Window::Native& n) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(n.window));
    // There is no GdkWindow before the window is realized; on_realize applies the kept state then,
    // so returning early loses nothing.
    if (!gdk)
        return;
    int functions = GDK_FUNC_MOVE;
    if (n.resizable)
        functions |= GDK_FUNC_RESIZE;
    // A window of fixed size is not offered maximize, even while `maximizable` is true.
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
        CairoRegionPtr empty(cairo_region_create());
        // An empty input region lets clicks through to whatever lies below; the null region in the
        // other branch makes the whole window take input again.
        gdk_window_input_shape_combine_region(gdk, empty.get(), 0, 0);
    } else {
        gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
}

void apply_cursor(Window::Native& n) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(n.window));
    if (!gdk)
        return;
    GdkDisplay* display = gdk_window_get_display(gdk);
    // Hiding leaves `cursor_name` alone, so showing the pointer again brings back the shape chosen
    // last.
    const char* name = n.cursor_visible ? n.cursor_name.c_str() : "none";
    auto cursor = GObjectPtr<GdkCursor>::adopt(gdk_cursor_new_from_name(display, name));
    if (!cursor)
        cursor = GObjectPtr<GdkCursor>::adopt(gdk_cursor_new_from_name(display, "default"));
    gdk_window_set_cursor(gdk, cursor.get());
}

// A webview that fills the window sits in the window's box; one with bounds
// of its own sits in a GtkFixed, which gives it exactly its requested size.
void apply_webview_bounds(Window::Native& n) {
    GtkWidget* webview = GTK_WIDGET(n.webview);
    if (n.webview_auto_resize) {
        gtk_widget_set_size_request(webview, -1, -1);
        // The webview moves out before the GtkFixed is destroyed, since a container destroys its
        // children with it.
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
    // Only the kept state changes here; the widget stays where it is until apply_webview_bounds
    // runs.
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

}  // namespace lv::platform::gtk
