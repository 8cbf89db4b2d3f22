#pragma once

#include <string>

namespace lv::platform {

// Main thread. Hands `url` to the desktop's default handler for its scheme
// (a browser for a web page); false, logged, when none takes it.
bool open_in_default_handler(const std::string& url);

}  // namespace lv::platform
