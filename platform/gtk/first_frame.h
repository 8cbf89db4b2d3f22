#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace lv::platform::gtk {

// Writes the diagnostic line "window `LABEL` first frame" once `window` has
// drawn its first frame, children included. Start-up measurements
// (bench/startup_bench) read it; nothing is connected while no diagnostic
// sink is attached.
void log_first_frame(GtkWidget* window, const std::string& label);

// Runs `work` from the event loop once `window` has drawn its first frame;
// soon when the window is hidden, is destroyed first, or draws nothing within
// a second (a window manager may hold back the map). Runs it exactly once.
void after_first_frame(GtkWidget* window, std::function<void()> work);

}  // namespace lv::platform::gtk
