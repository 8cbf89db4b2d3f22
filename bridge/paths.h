#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/directories.h"

namespace lv::bridge::paths {

// Path texts as pages see them: "/"-separated, with Unix rules on every
// platform of this shell. None of these touch the file system.

// Rebuilds `path` from its components: the root stays, "." components go,
// ".." removes the component before it (none before it: nothing), the rest
// are joined with "/". "a/./b/../c/" -> "a/c"; "/.." -> "/"; "." -> "".
std::string normalize(std::string_view path);
// The paths joined with "/" and normalised; "." when nothing is left.
std::string join(const std::vector<std::string>& paths);
// The paths joined in turn (an absolute one restarts the result), made
// absolute against `cwd`, normalised.
std::string resolve(const std::vector<std::string>& paths, std::string_view cwd);
// `path` with its last component removed; "path does not have a parent" for
// a path without components or with only the root.
Result<std::string> dirname(std::string_view path);
// The text after the last dot of the last component (a leading dot does not
// count); "path does not have an extension" when there is none.
Result<std::string> extname(std::string_view path);
// The last component, with `ext` taken off its end when it ends so; "path does
// not have a basename" when the path ends in "..", is the root or is empty.
Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext);
bool is_absolute(std::string_view path);

// `base` joined with `path` where an absolute `path` replaces `base`.
std::string join_two(std::string_view base, std::string_view path);
// `path` joined below `resource_dir` so that it cannot leave it: each ".."
// component becomes "_up_", the root and "." components are dropped.
std::string join_inside(std::string_view resource_dir, std::string_view path);

// The numbers `resolve_directory` takes.
enum class BaseDirectory : uint8_t {
    Audio = 1,
    Cache,
    Config,
    Data,
    LocalData,
    Document,
    Download,
    Picture,
    Public,
    Video,
    Resource,
    Temp,
    AppConfig,
    AppData,
    AppLocalData,
    AppCache,
    AppLog,
    Desktop,
    Executable,
    Font,
    Home,
    Runtime,
    Template,
};

// Where an application's log directory lives.
enum class LogLayout {
    UnderLocalData,  // <local data>/<identifier>/logs (Linux)
    LibraryLogs,     // <home>/Library/Logs/<identifier> (macOS)
};

#if defined(__APPLE__)
inline constexpr LogLayout kLogLayout = LogLayout::LibraryLogs;
#else
inline constexpr LogLayout kLogLayout = LogLayout::UnderLocalData;
#endif

struct DirectoryContext {
    platform::StandardDirectories system;
    std::string identifier;    // the application identifier
    std::string resource_dir;  // where the application's resources are
    LogLayout log_layout = kLogLayout;
};

// The absolute path of `directory`; "unknown path" when the system has none.
Result<std::string> base_directory(BaseDirectory directory, const DirectoryContext& context);

// The resource directory of an executable at `executable_path`: the
// executable's directory, or <prefix>/lib/<package> when it is installed in a
// <prefix>/bin directory.
std::string resource_directory(std::string_view executable_path, std::string_view package);

}  // namespace lv::bridge::paths
