#pragma once

#include <string>

#include "bridge/runtime.h"
#include "runtime/hooks.h"

namespace lv::app {

// The label of the one window (and its webview) that shows the web application.
inline constexpr const char* kMainWindow = "main";

// Brings the main window in front of the user: unminimize, show, set focus,
// each requested whatever happened to the one before. Does nothing when there
// is no main window. Any thread.
void show_main(bridge::Runtime& shell);

// The close rule: every request to close a window hides it instead, so the
// application and its page keep running behind the tray icon; while no tray
// host shows the icon, the window is minimised instead. Main thread.
void close_rule(bridge::Runtime& shell, const std::string& label, runtime::WindowEvent& event);

// When the last tray host goes away, the windows the close rule hid come
// back minimised, so that the user does not lose them. Main thread.
void on_tray_presence_change(bridge::Runtime& shell, bool shown);

}  // namespace lv::app
