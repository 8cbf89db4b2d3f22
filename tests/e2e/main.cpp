// End-to-end tests: each test case runs in its own process (ctest runs them
// one by one) with its own X server, window manager and session bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "tests/support/data_home.h"
#include "tests/support/display.h"
#include "tests/support/process_tree.h"
#include "tests/support/session_bus.h"
#include "tests/support/temp_dir.h"

namespace {

std::unique_ptr<lv::test::VirtualDisplay> g_display;
std::unique_ptr<lv::test::SessionBus> g_bus;

// Runs at any exit of the program, also one that a library forces (Xlib ends
// the program on an unhandled error): what the tests started ends before the
// display and bus it uses, then whatever those leave behind.
void end_test_processes() {
    std::vector<int> infrastructure;
    if (g_display)
        infrastructure = g_display->pids();
    if (g_bus)
        infrastructure.push_back(g_bus->pid());
    auto left = lv::test::end_descendants(infrastructure);
    g_bus.reset();
    g_display.reset();
    for (auto& name : lv::test::end_descendants())
        left.push_back(std::move(name));
    for (const auto& name : left)
        std::cerr << "killed a process the test left running: " << name << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    lv::test::adopt_orphaned_descendants();
    // Removed at exit after the processes that use it have ended.
    lv::test::use_private_runtime_dir();
    (void)lv::test::test_data_home();
    std::atexit(end_test_processes);
    // No test needs accessibility, and GTK would have the bus start the
    // accessibility bus and registry, which outlive the test's own processes.
    setenv("NO_AT_BRIDGE", "1", 1);
    g_display = lv::test::VirtualDisplay::start();
    // A bus of our own: no test meets another's tray items, and nothing
    // autolaunches a bus that would outlive the test.
    g_bus = std::make_unique<lv::test::SessionBus>();
    g_bus->use_for_this_process();
    return RUN_ALL_TESTS();
}
