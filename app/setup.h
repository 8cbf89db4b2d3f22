#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "bridge/runtime.h"

namespace lv::app {

// Runs once on the main thread when the event loop is ready and the main
// window exists: creates the tray icon, then subscribes deep-link routing.
Result<void> setup_hook(bridge::Runtime& shell);

// Called in the running instance for each later launch: routes the first
// deep-link argument and brings the main window to the front.
void single_instance_callback(bridge::Runtime& shell, const std::vector<std::string>& args,
                              const std::string& cwd);

}  // namespace lv::app
