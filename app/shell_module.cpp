#include "app/startup.h"

// The entry that the program's front end calls once it has loaded this module.
extern "C" [[noreturn]] __attribute__((visibility("default"))) void lumevarde_shell_main() {
    lv::app::run();
}
