#pragma once

// The program's front end. The executable itself is small: it tries the
// single-instance hand-off first and only then loads the shell (the toolkit,
// the web engine and everything built on them) from a module beside it. A
// later launch therefore ends before any of that is loaded, at the cost of
// little more than starting a process and writing to a socket.

#include <string_view>

namespace lv::launch {

// Hands this launch's working directory and arguments to the running instance
// of `identifier` and ends the process with status 0 when that succeeds, or
// with status 1 and a line on standard error when the running instance does
// not take them (see HandOffResult::Outcome::Rejected). Returns in every
// other case without a message: the shell's own
// single-instance check runs again once it is loaded and reports what it
// finds.
void hand_off_early(std::string_view identifier, int argc, char** argv);

// Loads `module_file` from the executable's directory, or from
// ../lib/lumevarde beside it once installed, and calls its entry `entry`
// (extern "C", no arguments, does not return). Ends the process with status 1
// and a line on standard error when the module cannot be loaded.
[[noreturn]] void run_shell_module(std::string_view module_file, const char* entry);

}  // namespace lv::launch
