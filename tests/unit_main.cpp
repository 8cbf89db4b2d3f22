// Unit test programs: what a test starts and leaves behind is ended with the
// program.
#include <gtest/gtest.h>

#include <iostream>

#include "tests/support/process_tree.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    lv::test::adopt_orphaned_descendants();
    const int status = RUN_ALL_TESTS();
    for (const auto& name : lv::test::end_descendants())
        std::cerr << "killed a process the test left running: " << name << "\n";
    return status;
}
