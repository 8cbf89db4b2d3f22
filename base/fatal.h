#pragma once

#include <string_view>

namespace lv {

// Writes `message` and a line feed to standard error and ends the process.
[[noreturn]] void fatal(std::string_view message);

}  // namespace lv
