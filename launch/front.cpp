/*
 * Passes this launch to an instance that is already running, or else loads the shell module and
 * runs it. The first function returns only when no hand-off took place and no instance turned it
 * down, so the caller can go on to the second. The second ends the process on every path.
 */
#include "launch/front.h"
#include "base/process_info.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "launch/handoff.h"

namespace lv::launch {
namespace {

// Falls back to "." when the path is unknown or has no slash. For "/run" the result is empty, and
// the "/" added by the caller still makes a correct path.
std::string executable_directory() {
    const std::string path = executable_path().value_or(".");
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

void hand_off_early(std::string_view identifier, int argc, char** argv) {
    // Without a place for the socket the shell finds out again, and says so.
    const auto path = socket_path(identifier);
    if (!path)
        return;
    std::vector<std::string> args(argv, argv + argc);
    const auto result =
        hand_off(*path, encode_hand_off(current_directory(), args, launch_activation_token()));
    if (result.outcome == HandOffResult::Outcome::HandedOff) {
        // _Exit skips the usual flushing of stdio buffers, so it is done by hand.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    if (result.outcome == HandOffResult::Outcome::Rejected) {
        std::fprintf(stderr, "cannot hand this launch to the running instance: %s\n",
                     result.reason.c_str());
        std::fflush(nullptr);
        std::_Exit(1);
    }
}

void run_shell_module(std::string_view module_file, const char* entry) {
    const std::string directory = executable_directory();
    std::string error;
    for (const std::string& candidate :
         {directory + "/" + std::string(module_file),
          directory + "/../lib/lumevarde/" + std::string(module_file)}) {
        // Only a missing file moves the search on. A file that exists but fails to load ends it,
        // so its own error is reported.
        if (::access(candidate.c_str(), F_OK) != 0)
            continue;
        // Global, so that modules the toolkit loads later resolve against the
        // same libraries as in a directly linked program.
        void* module = ::dlopen(candidate.c_str(), RTLD_LAZY | RTLD_GLOBAL);
        if (!module) {
            error = ::dlerror();
            break;
        }
        auto* run = reinterpret_cast<void (*)()>(::dlsym(module, entry));
        if (!run) {
            error = ::dlerror();
            break;
        }
        run();
        std::_Exit(0);  // the entry does not return
    }
    // Still empty only when neither candidate exists.
    if (error.empty())
        error = "no " + std::string(module_file) + " beside " + directory;
    std::fprintf(stderr, "cannot load the shell: %s\n", error.c_str());
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace lv::launch
