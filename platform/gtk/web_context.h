#pragma once

#include <webkit2/webkit2.h>

#include <functional>

namespace lv::platform::gtk {

// Main thread. The one web context of the process, made at the first call:
// persistent website data at the location set with set_web_data_location(),
// or the engine's default context when none was set.
WebKitWebContext* web_context();

// Main thread. Runs `action` with the web context: now when it exists,
// otherwise once it is made, in the order of the calls.
void with_web_context(std::function<void(WebKitWebContext*)> action);

}  // namespace lv::platform::gtk
