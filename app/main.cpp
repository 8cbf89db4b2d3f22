/*
 * Attempts an early hand-off before running the shell module's entry function.
 */
#include "config/identifier.h"
#include "launch/front.h"

int main(int argc, char** argv) {
    lv::launch::hand_off_early(lv::config::kIdentifier, argc, argv);
    lv::launch::run_shell_module("lumevarde-shell.so", "lumevarde_shell_main");
}
