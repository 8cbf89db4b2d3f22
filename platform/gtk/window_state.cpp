// A window's state, decorations, geometry and pointer.
#include <gtk/gtk.h>

#include <algorithm>
#include <string>

#include "base/text_format.h"
#include "platform/gtk/compat.h"
#include "platform/gtk/wayland.h"
#include "platform/gtk/window_native.h"

namespace lv::platform {
namespace {

// The switch has no default, so the compiler can warn when an edge is added and not mapped. The
// return after it only serves a value outside the enum.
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

}  // namespace

// --- State and decorations ---------------------------------------------------

Result<void> Window::set_enabled(bool enabled) {
    // LV_TRY hands the guard's error straight back, so nothing below it runs off the main thread
    // or on a destroyed window. The setters that follow all start this way.
    LV_TRY(gtk::guard(*m_native));
    gtk_widget_set_sensitive(GTK_WIDGET(m_native->window), enabled);
    return {};
}

Result<void> Window::set_resizable(bool resizable) {
    LV_TRY(gtk::guard(*m_native));
    m_native->resizable = resizable;
    gtk_window_set_resizable(m_native->window, resizable);
    // Hand the new size hints to the window manager now, ahead of any request
    // that follows (a maximize is refused while minimum and maximum agree).
    gtk_container_check_resize(GTK_CONTAINER(m_native->window));
    // Maximize depends on `resizable` too, so this one change can add or remove two actions:
    // resize and maximize.
    gtk::apply_functions(*m_native);
    return {};
}

Result<void> Window::set_maximizable(bool maximizable) {
    LV_TRY(gtk::guard(*m_native));
    // The wish is kept even while the window cannot be resized, and takes effect once
    // set_resizable(true) rebuilds the actions.
    m_native->maximizable = maximizable;
    gtk::apply_functions(*m_native);
    return {};
}

Result<void> Window::set_minimizable(bool minimizable) {
    LV_TRY(gtk::guard(*m_native));
    m_native->minimizable = minimizable;
    gtk::apply_functions(*m_native);
    return {};
}

Result<void> Window::set_closable(bool closable) {
    LV_TRY(gtk::guard(*m_native));
    // The flag lives in GTK alone and apply_functions reads it back from there, so it must be set
    // first.
    gtk_window_set_deletable(m_native->window, closable);
    gtk::apply_functions(*m_native);
    return {};
}

Result<void> Window::set_decorations(bool decorations) {
    LV_TRY(gtk::guard(*m_native));
    gtk_window_set_decorated(m_native->window, decorations);
    return {};
}

Result<void> Window::set_always_on_top(bool on_top) {
    LV_TRY(gtk::guard(*m_native));
    // Kept here because GTK 3 has no call to read it back; is_always_on_top answers with what was
    // last asked for, not with what the window manager did.
    m_native->always_on_top = on_top;
    gtk_window_set_keep_above(m_native->window, on_top);
    return {};
}

Result<void> Window::set_always_on_bottom(bool on_bottom) {
    LV_TRY(gtk::guard(*m_native));
    gtk_window_set_keep_below(m_native->window, on_bottom);
    return {};
}

Result<void> Window::set_focusable(bool focusable) {
    LV_TRY(gtk::guard(*m_native));
    gtk_window_set_accept_focus(m_native->window, focusable);
    return {};
}

Result<void> Window::set_skip_taskbar(bool skip) {
    LV_TRY(gtk::guard(*m_native));
    gtk_window_set_skip_taskbar_hint(m_native->window, skip);
    return {};
}

Result<void> Window::set_visible_on_all_workspaces(bool visible) {
    LV_TRY(gtk::guard(*m_native));
    if (visible) {
        gtk_window_stick(m_native->window);
    } else {
        gtk_window_unstick(m_native->window);
    }
    return {};
}

Result<void> Window::request_user_attention(std::optional<Attention> attention) {
    LV_TRY(gtk::guard(*m_native));
    // GTK's hint is only on or off, so every kind of attention has the same effect, and an empty
    // value clears it.
    gtk_window_set_urgency_hint(m_native->window, attention.has_value());
    return {};
}

// --- Geometry ------------------------------------------------------------------

Result<void> Window::set_size(LogicalSize size) {
    LV_TRY(gtk::guard(*m_native));
    // GTK refuses sizes below 1, so a width of 0.4, which rounds to 0, becomes 1.
    gtk_window_resize(m_native->window, std::max(1, gtk::pixels(size.width)),
                      std::max(1, gtk::pixels(size.height)));
    return {};
}

Result<void> Window::set_position(LogicalPosition position) {
    LV_TRY(gtk::guard(*m_native));
    // Wayland lets no client place its own toplevel, so the caller gets an error instead of a move
    // that does nothing.
    if (gtk::is_wayland())
        return std::unexpected(gtk::unsupported_here());
    gtk_window_move(m_native->window, gtk::pixels(position.x), gtk::pixels(position.y));
    return {};
}

Result<void> Window::set_size_limits(SizeLimits limits) {
    LV_TRY(gtk::guard(*m_native));
    // The new limits replace the old ones as a whole: a bound left out of `limits` is lifted, not
    // kept.
    m_native->limits = limits;
    gtk::apply_size_limits(*m_native);
    // As in set_resizable, the pending resize runs now, so the new hints go out ahead of later
    // requests.
    gtk_container_check_resize(GTK_CONTAINER(m_native->window));
    return {};
}

Window::SizeLimits Window::size_limits() const {
    // Reads the kept copy and no widget, so it still answers after the toplevel is destroyed.
    return m_native->limits;
}

Result<void> Window::set_background_color(std::optional<Color> color) {
    LV_TRY(gtk::guard(*m_native));
    auto& n = *m_native;
    // The provider is added to the window once and then only loaded anew; a new one for each call
    // would pile up in the style context.
    if (!n.background) {
        n.background = gtk::GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(n.window)),
                                       GTK_STYLE_PROVIDER(n.background.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    // Loading replaces the provider's earlier rules, so without a color the empty text removes the
    // rule and the theme's own background shows again.
    std::string css;
    if (color) {
        css = "window { background-color: rgba(" + std::to_string(color->red) + "," +
              std::to_string(color->green) + "," + std::to_string(color->blue) + "," +
              number_text(color->alpha / 255.0) + "); }";
    }
    gtk_css_provider_load_from_data(n.background.get(), css.c_str(), -1, nullptr);
    return {};
}

Result<void> Window::set_theme(std::optional<Theme> theme) {
    LV_TRY(gtk::guard(*m_native));
    // Kept per window although it is applied to the whole application: theme() returns this value
    // first, and the application's setting only when the window has none.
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
    LV_TRY(gtk::guard(*m_native));
    // The name is stored before it is applied. A window not yet realized picks it up in
    // on_realize, and a hidden pointer stays hidden until set_cursor_visible(true).
    m_native->cursor_name = std::string(css_name);
    gtk::apply_cursor(*m_native);
    return {};
}

Result<void> Window::set_cursor_visible(bool visible) {
    LV_TRY(gtk::guard(*m_native));
    m_native->cursor_visible = visible;
    gtk::apply_cursor(*m_native);
    return {};
}

// Confines the pointer to the window rather than taking the whole seat: the
// user's clicks keep reaching this application's windows as before.
Result<void> Window::set_cursor_grab(bool grab) {
    LV_TRY(gtk::guard(*m_native));
    GtkWidget* widget = GTK_WIDGET(m_native->window);
    // Release comes ahead of the checks below, so letting go also succeeds under Wayland or once
    // the window is hidden.
    if (!grab) {
        gtk::release_pointer(gtk_widget_get_display(widget));
        return {};
    }
    // GTK offers no pointer confinement under Wayland.
    if (gtk::is_wayland())
        return std::unexpected(gtk::unsupported_here());
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // The pointer cannot be confined to a window that is not on screen, so this case gets a
    // message of its own.
    if (!gdk || !gtk_widget_get_mapped(widget))
        return fail("failed to grab the cursor: the window is not shown");
    if (!gtk::confine_pointer(gdk))
        return fail("failed to grab the cursor");
    return {};
}

Result<void> Window::set_cursor_position(LogicalPosition position) {
    LV_TRY(gtk::guard(*m_native));
    if (gtk::is_wayland())
        return std::unexpected(gtk::unsupported_here());
    GtkWidget* widget = GTK_WIDGET(m_native->window);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    GdkDevice* pointer = gtk::pointer_of(widget);
    if (!gdk || !pointer)
        return fail("failed to set cursor position");
    int x = 0, y = 0;
    // The position counts from the window's origin while the warp takes screen coordinates: an
    // origin of (100, 50) and a position of (10, 20) give (110, 70).
    gdk_window_get_origin(gdk, &x, &y);
    gdk_device_warp(pointer, gdk_window_get_screen(gdk), x + gtk::pixels(position.x),
                    y + gtk::pixels(position.y));
    return {};
}

Result<void> Window::set_ignore_cursor_events(bool ignore) {
    LV_TRY(gtk::guard(*m_native));
    // Stored as well as applied, because the input shape can be set only on a realized window;
    // on_realize applies it otherwise.
    m_native->ignore_cursor_events = ignore;
    gtk::apply_input_shape(*m_native);
    return {};
}

Result<void> Window::start_dragging() {
    LV_TRY(gtk::guard(*m_native));
    GtkWidget* widget = GTK_WIDGET(m_native->window);
    GdkDevice* pointer = gtk::pointer_of(widget);
    if (!pointer)
        return fail("failed to get cursor position");
    int x = 0, y = 0;
    // The drag starts from the pointer's place on the screen, which is asked for here because no
    // event is at hand. The 1 passed below names the left button as the one that drags.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(m_native->window, 1, x, y, gtk::request_time(widget));
    return {};
}

Result<void> Window::start_resize_dragging(ResizeEdge edge) {
    LV_TRY(gtk::guard(*m_native));
    GtkWidget* widget = GTK_WIDGET(m_native->window);
    GdkDevice* pointer = gtk::pointer_of(widget);
    if (!pointer)
        return fail("failed to get cursor position");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Works like start_dragging, with the edge or corner that follows the pointer added.
    gtk_window_begin_resize_drag(m_native->window, edge_of(edge), 1, x, y,
                                 gtk::request_time(widget));
    return {};
}

bool Window::is_decorated() const {
    // A failed guard reads as false here and in the getters below, so false can also mean that the
    // window is gone or the call came off the main thread.
    return gtk::guard(*m_native) && gtk_window_get_decorated(m_native->window);
}

bool Window::is_maximizable() const {
    // This is the wish as set: it stays true for a window of fixed size, which apply_functions
    // does not offer maximize.
    return gtk::guard(*m_native) && m_native->maximizable;
}

bool Window::is_minimizable() const {
    return gtk::guard(*m_native) && m_native->minimizable;
}

bool Window::is_closable() const {
    // Asked of GTK, since `Native` keeps no copy of this flag.
    return gtk::guard(*m_native) && gtk_window_get_deletable(m_native->window);
}

bool Window::is_enabled() const {
    return gtk::guard(*m_native) && gtk_widget_get_sensitive(GTK_WIDGET(m_native->window));
}

bool Window::is_always_on_top() const {
    return gtk::guard(*m_native) && m_native->always_on_top;
}

}  // namespace lv::platform
