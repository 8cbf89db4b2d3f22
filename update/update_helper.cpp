// The privileged install helper, installed beside the program and run by
// pkexec under the polkit action com.lumevarde.app.update:
//
//   update-helper install BUNDLE   (signature and archive on standard input)
//
// Everything it trusts is compiled in here; see update/helper.h.
#include <string>
#include <vector>

#include "config/identifier.h"
#include "config/release.h"
#include "update/helper.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return lv::update::run_update_helper(args, 0,
                                         {.identifier = std::string(lv::config::kIdentifier),
                                          .pubkey = std::string(lv::config::kUpdaterPubkey),
                                          .version = std::string(lv::config::kVersion)});
}
