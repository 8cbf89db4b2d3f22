#pragma once

#include <memory>

#include "platform/window.h"

namespace lv::platform::gtk {

// Keys go to the focused widget (the page) first, and only what it leaves
// unhandled reaches the window's menu shortcuts and mnemonics. GtkWindow's
// own order is the other way round, which would take Ctrl+Z, Ctrl+F and the
// like away from web applications that handle them. Alt+Left and Alt+Right
// that the page does not cancel go back and forward in its history, as in
// a browser.
void route_keys_to_focus_first(const std::shared_ptr<Window>& window);

}  // namespace lv::platform::gtk
