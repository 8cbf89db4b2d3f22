#pragma once

#include <filesystem>

namespace lv::test {

// Website data and caches of the shells a test process runs (in-process or as
// programs it starts) stay out of the user's home: from before main() on,
// XDG_DATA_HOME and XDG_CACHE_HOME of the test process point into a temporary
// directory of its own, removed when it exits. A test that sets them itself
// keeps its values. Returns that directory.
const std::filesystem::path& test_data_home();

}  // namespace lv::test
