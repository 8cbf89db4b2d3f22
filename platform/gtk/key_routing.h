#pragma once

#include <gtk/gtk.h>

namespace lv::platform::gtk {

// Keys go to the focused widget (the page) first, and only what it leaves
// unhandled reaches the window's menu shortcuts and mnemonics. GtkWindow's
// own order is the other way round, which would take Ctrl+Z, Ctrl+F and the
// like away from web applications that handle them.
void route_keys_to_focus_first(GtkWindow* window);

}  // namespace lv::platform::gtk
