#pragma once

#include <string>

#include "base/error.h"
#include "bridge/runtime.h"

namespace lv::app {

// The setup hook's tray part: creates the tray menu ("Show Lumevarde",
// "Quit") and the tray icon with the context's default window icon. Stops
// the application with "missing app icon bundle" when the context has no
// icon; returns the error when the menu or the icon cannot be created.
Result<void> setup_tray(bridge::Runtime& shell);

// Receives the menu events of every menu of the application: "show" brings
// the main window forward, "quit" ends the application with status 0.
void tray_menu_handler(bridge::Runtime& shell, const std::string& id);

// A left click, on release, brings the main window forward; every other
// tray event is ignored.
void tray_click_handler(bridge::Runtime& shell, platform::TrayIcon& icon,
                        const platform::TrayEvent& event);

}  // namespace lv::app
