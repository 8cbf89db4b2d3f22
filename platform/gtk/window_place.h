#pragma once

#include <gtk/gtk.h>

#include <optional>

namespace lv::platform::gtk {

// Where a window was and how large, as the toolkit positions and sizes it.
struct WindowPlace {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The place of a shown window in its normal state; nothing when it is not
// shown, or minimised, maximised or full screen (those come back by
// themselves).
std::optional<WindowPlace> place_of(GtkWindow* window);

// Puts a hidden window back at `place` before it is shown again: window
// managers and compositors may place a re-mapped window anew, and the
// centring hint would centre it again. Where windows cannot be placed
// (Wayland), only the size comes back.
void restore_place(GtkWindow* window, const WindowPlace& place);

}  // namespace lv::platform::gtk
