#pragma once

#include <memory>

#include "platform/window.h"

namespace lv::platform::gtk {

// Connects the window events that come from outside the window itself: the
// system theme, and (once the webview exists) files dragged onto the webview,
// which the shell takes instead of the page.
void watch_theme(const std::shared_ptr<Window>& window);
void watch_drops(const std::shared_ptr<Window>& window);

// The theme the desktop asks applications to use.
Theme system_theme();

}  // namespace lv::platform::gtk
