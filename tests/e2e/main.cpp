// End-to-end tests: each test case runs in its own process (ctest runs them
// one by one) with its own X server and window manager.
#include <gtest/gtest.h>

#include "tests/support/display.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<lv::test::VirtualDisplay> display;
    if (!testing::GTEST_FLAG(list_tests)) {
        display = lv::test::VirtualDisplay::start();
    }
    return RUN_ALL_TESTS();
}
