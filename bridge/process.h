#pragma once

#include <string>
#include <vector>

namespace lv::bridge {

// The resolved, canonical path of the running executable; empty when it
// cannot be determined.
std::string current_executable_path();

// The arguments the process was started with, the program path first.
std::vector<std::string> current_arguments();

// Starts a new instance of the application from `executable` with the
// current process's arguments (the program path excepted), then ends this
// process with status 0. Does not return.
[[noreturn]] void start_new_instance(const std::string& executable);

}  // namespace lv::bridge
