#pragma once

#include <string>

#include "bridge/runtime.h"

namespace lv::app {

// The web application's help page: its origin's /help, or empty when the
// main window shows no web origin.
std::string help_url(const config::Config& config);

// The Help menu's item: the help page in the default browser when the web
// origin answers for it, else the about panel (offline, or no such page).
// Main thread; the page is asked for on a worker.
void open_help(bridge::Runtime& shell);

}  // namespace lv::app
