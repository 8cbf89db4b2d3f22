/*
 * Wraps `ChildProcess` into a single blocking call that reports failures in its result, not by
 * throwing.
 */
#include "tests/support/process.h"

#include "tests/support/child_process.h"

namespace lv::test {

ProcessResult run_process(const std::vector<std::string>& args, const std::string& input,
                          const std::filesystem::path& cwd, std::chrono::milliseconds deadline) {
    ProcessResult result;
    try {
        ChildProcess child({.args = args, .cwd = cwd.string(), .input = input});
        const auto status = child.wait(deadline);
        // No status and a negative one both become -1: 3 stays 3, while -9 turns into -1.
        result.exit_status = status && *status >= 0 ? *status : -1;
        result.out = child.stdout_text();
        result.err = child.stderr_text();
        if (!status)
            result.err += "\n(did not end within the deadline; killed)";
    } catch (const std::exception& e) {
        // Replaces the error text with the exception's message, so callers that print `err` show
        // the reason.
        result.err = e.what();
    }
    return result;
}

}  // namespace lv::test
