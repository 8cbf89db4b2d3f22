#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace lv::test {

struct ProcessResult {
    int exit_status = -1;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs a program (looked up in PATH) with `args`, feeds it `input` on
// standard input and waits for it, up to `deadline`, after which it is
// killed. `cwd` empty means the current directory.
ProcessResult run_process(const std::vector<std::string>& args, const std::string& input = {},
                          const std::filesystem::path& cwd = {},
                          std::chrono::milliseconds deadline = std::chrono::minutes(5));

}  // namespace lv::test
