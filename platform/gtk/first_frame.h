#pragma once

#include <gtk/gtk.h>

#include <string>

namespace lv::platform::gtk {

// Writes the diagnostic line "window `LABEL` first frame" once `window` has
// drawn its first frame, children included. Start-up measurements
// (bench/startup_bench) read it; nothing is connected while no diagnostic
// sink is attached.
void log_first_frame(GtkWidget* window, const std::string& label);

}  // namespace lv::platform::gtk
