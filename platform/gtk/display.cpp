/*
 * Answers questions about monitors, pointer and theme from GDK's default display, asking afresh on
 * each call. Without a display the monitor queries come back empty and the cursor query fails.
 */
#include "platform/display.h"

#include <gtk/gtk.h>

#include "platform/gtk/compat.h"
#include "platform/gtk/wayland.h"

namespace lv::platform {

std::vector<Monitor> available_monitors() {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return out;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        if (GdkMonitor* m = gdk_display_get_monitor(display, i))
            out.push_back(gtk::describe(m));
    }
    return out;
}

std::optional<Monitor> primary_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return std::nullopt;
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (!m)
        return std::nullopt;
    return gtk::describe(m);
}

// The right and bottom edges are exclusive, so adjoining monitors do not both claim a point: with
// position 0 and width 1920, x = 1919.5 is inside and 1920 belongs to the next one.
std::optional<Monitor> monitor_from_point(double x, double y) {
    for (auto& m : available_monitors()) {
        if (x >= m.position.x && y >= m.position.y &&
            x < m.position.x + static_cast<double>(m.size.width) &&
            y < m.position.y + static_cast<double>(m.size.height)) {
            return m;
        }
    }
    return std::nullopt;
}

Result<CursorPosition> cursor_position() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    // A Wayland client knows the pointer only over its own surfaces.
    if (!pointer || gtk::is_wayland(display))
        return fail("failed to get cursor position");
    double x = 0, y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    // GDK reports logical coordinates, which the monitor's scale factor turns into device pixels:
    // (100, 50) at scale 2 gives (200, 100). If no monitor is found, the values stay unscaled.
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_point(display, static_cast<int>(x), static_cast<int>(y));
    const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return CursorPosition{x * scale, y * scale};
}

Theme system_theme() {
    return gtk::settings_theme();
}

}  // namespace lv::platform
