// The test application's front end: like the shipped program's, with the
// identifier taken from LV_TEST_IDENTIFIER as the test configuration does.
#include <cstdlib>

#include "config/identifier.h"
#include "launch/front.h"

int main(int argc, char** argv) {
    const char* identifier = std::getenv("LV_TEST_IDENTIFIER");
    lv::launch::hand_off_early(identifier && *identifier ? identifier : lv::config::kIdentifier,
                               argc, argv);
    lv::launch::run_shell_module("lumevarde-testapp-shell.so", "lumevarde_testapp_main");
}
