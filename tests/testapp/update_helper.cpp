// The privileged install helper as tests run it: the same program, with this
// build tree's test key pair compiled in instead of the release key (see
// tests/CMakeLists.txt), and one more thing for tests:
//   LV_TEST_HELPER_STOP_AT  an installation step ("extract", "flush", "swap",
//                           "clean-up"): the helper stops itself (SIGSTOP)
//                           in the middle of it, so that a test can change
//                           the disk under it and let it go on (SIGCONT)
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/base64.h"
#include "config/identifier.h"
#include "config/release.h"
#include "tests/test_release_key.h"
#include "update/helper.h"

int main(int argc, char** argv) {
    using namespace lv::update;
    HelperTrust trust{.identifier = std::string(lv::config::kIdentifier),
                      .pubkey = lv::base64_encode(lv::test::kTestReleasePublicKey),
                      .version = std::string(lv::config::kVersion)};
    if (const char* at = std::getenv("LV_TEST_HELPER_STOP_AT")) {
        if (const auto step = step_from_name(at)) {
            trust.on_step = [stop = *step](InstallStep s) {
                if (s == stop)
                    raise(SIGSTOP);
            };
        }
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    return run_update_helper(args, 0, trust);
}
