/*
 * Reads the running program's path and arguments from /proc and can replace the process with a
 * fresh instance.
 */
#include "bridge/process.h"

#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/log.h"

extern char** environ;

namespace lv::bridge {

std::string current_executable_path() {
    std::error_code error;
    auto path = std::filesystem::canonical("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

std::vector<std::string> current_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> args;
    size_t start = 0;
    while (start < all.size()) {
        // Each argument ends in a NUL, so two NULs in a row are an empty argument, which is kept.
        const size_t end = all.find('\0', start);
        args.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

void start_new_instance(const std::string& executable) {
    // _Exit runs no destructors or atexit handlers and need not flush stdio, so buffered output is
    // written out first.
    std::fflush(nullptr);
    if (executable.empty()) std::_Exit(0);
    auto args = current_arguments();
    // These pointers borrow from `executable` and `args`; neither may change before posix_spawn
    // returns.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself instead of setting errno.
    if (int error = posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), environ)) {
        log::error(std::string("failed to restart app: ") + std::strerror(error));
    }
    std::_Exit(0);
}

}  // namespace lv::bridge
