#pragma once

#include <string>
#include <vector>

#include "update/install.h"

namespace lv::test {

// A stand-in for pkexec, which would ask an administrator, something no test
// can do. It records every command line it is given; other programs (touch)
// run for real, and for `pkexec` it either runs the command after "pkexec"
// directly, as this process's user and with the same standard input (a
// granted prompt), or answers as a cancelled prompt does.
class RecordingRunner final : public update::CommandRunner {
  public:
    enum class Prompt { Granted, Cancelled };
    Prompt prompt = Prompt::Cancelled;
    // Replaces the helper named on the pkexec command line, when set.
    std::string helper;
    std::vector<std::vector<std::string>> calls;
    std::vector<int> helper_statuses;

    Result<int> run(const std::vector<std::string>& argv, int stdin_fd) override;
};

}  // namespace lv::test
