// End-to-end tests: each test case runs in its own process (ctest runs them
// one by one) with its own X server, window manager and session bus.
#include <gtest/gtest.h>

#include "tests/support/display.h"
#include "tests/support/session_bus.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<lv::test::VirtualDisplay> display;
    std::unique_ptr<lv::test::SessionBus> bus;
    if (!testing::GTEST_FLAG(list_tests)) {
        display = lv::test::VirtualDisplay::start();
        // A bus of our own: no test meets another's tray items, and nothing
        // autolaunches a bus that would outlive the test.
        bus = std::make_unique<lv::test::SessionBus>();
        bus->use_for_this_process();
    }
    return RUN_ALL_TESTS();
}
