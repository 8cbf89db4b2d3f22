// Unit test programs: what a test starts and leaves behind is ended with the
// program.
#include <gtest/gtest.h>

#include <iostream>

#include "tests/support/data_home.h"
#include "tests/support/process_tree.h"
#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    lv::test::adopt_orphaned_descendants();
    lv::test::use_private_runtime_dir();
    (void)lv::test::test_data_home();
    const int status = RUN_ALL_TESTS();
    for (const auto& name : lv::test::end_descendants())
        std::cerr << "killed a process the test left running: " << name << "\n";
    return status;
}
