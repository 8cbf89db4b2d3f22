#pragma once

#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace lv {

// The absolute path of the running program, or nothing when the system does
// not say. Header-only and free of std::filesystem, so that the small front
// end (which links no library of ours) can use it too. (Linux reads /proc/self/exe; macOS would ask
// _NSGetExecutablePath.)
inline std::optional<std::string> executable_path() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer)
        return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

// The arguments the process was started with, the program path first.
// (Linux reads /proc/self/cmdline; macOS would ask _NSGetArgv.)
inline std::vector<std::string> current_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> args;
    for (size_t start = 0; start < all.size();) {
        const size_t end = all.find('\0', start);
        args.push_back(
            all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return args;
}

}  // namespace lv
