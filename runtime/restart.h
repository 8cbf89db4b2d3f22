#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lv::runtime {

// The program that a restart of `executable` starts. An executable in
// <bundle>/Contents/MacOS is replaced by the file that the bundle's
// Contents/Info.plist names as CFBundleExecutable in that directory; without
// a bundle, a readable property list or that entry, it is `executable`
// itself.
std::string restart_program(const std::string& executable);

// The CFBundleExecutable string of an XML property list, when it is a plain
// file name. Reads only elements and the predefined character references; a
// document type with declarations of its own is refused.
std::optional<std::string> plist_bundle_executable(std::string_view xml);

// Starts a new instance of the application (restart_program(executable)) with
// the current process's arguments, the program path excepted, without waiting
// for it, then ends this process with status 0. With an empty `executable`
// it starts nothing. Does not return.
[[noreturn]] void start_new_instance(const std::string& executable);

}  // namespace lv::runtime
