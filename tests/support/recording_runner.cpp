/*
 * Logs each command and runs it for real, except that a pkexec line either yields 126 without
 * running anything or runs without its first word, with `helper` substituted if set.
 */
#include "tests/support/recording_runner.h"

namespace lv::test {

Result<int> RecordingRunner::run(const std::vector<std::string>& argv, int stdin_fd) {
    calls.push_back(argv);
    if (argv.at(0) != "pkexec")
        return update::process_runner().run(argv, stdin_fd);
    if (prompt == Prompt::Cancelled)
        return 126;
    std::vector<std::string> command(argv.begin() + 1, argv.end());
    if (!helper.empty())
        command.at(0) = helper;
    auto status = update::process_runner().run(command, stdin_fd);
    helper_statuses.push_back(status.value_or(-1));
    return status;
}

}  // namespace lv::test
