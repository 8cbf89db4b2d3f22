#pragma once

#include <filesystem>

namespace lv::test {

// What a test process and the programs it starts read and write of a home
// stays out of the user's: from before main() on, HOME and the XDG base
// directories (data, config, cache, state) of the test process point into a
// temporary directory of its own, removed when it exits. Website data and
// caches land there, and nothing of the user's (GTK settings, default
// applications, the Downloads folder, caches) changes what a test does. A
// test that sets them itself keeps its values. Returns that directory.
const std::filesystem::path& test_data_home();

}  // namespace lv::test
