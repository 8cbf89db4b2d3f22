#pragma once

#include <memory>

#include "platform/window.h"

namespace lv::platform::gtk {

// Connects the window events that come from outside the window itself: the
// system theme, and files dragged onto the webview (when `drag_drop` is on,
// the shell takes file drops instead of the page).
void watch_theme_and_drops(const std::shared_ptr<Window>& window, bool drag_drop);

// The theme the desktop asks applications to use.
Theme system_theme();

}  // namespace lv::platform::gtk
