/*
 * Checks the display's GDK type at run time, or answers false when GDK lacks the Wayland backend.
 */
#include "platform/gtk/wayland.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace lv::platform::gtk {

bool is_wayland(GdkDisplay* display) {
#ifdef GDK_WINDOWING_WAYLAND
    if (!display)
        display = gdk_display_get_default();
    return display && GDK_IS_WAYLAND_DISPLAY(display);
#else
    (void)display;
    return false;
#endif
}

}  // namespace lv::platform::gtk
