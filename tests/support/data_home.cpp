/*
 * A function-local static makes the directory and sets the variables once, and a namespace-scope
 * reference forces that during static initialisation.
 */
#include "tests/support/data_home.h"

#include <stdlib.h>

#include "tests/support/temp_dir.h"

namespace lv::test {
namespace {

struct DataHome {
    TempDir dir{"lv_test_home"};
    DataHome() {
        // Only home is created here; the XDG paths are names below the same directory that do not
        // exist yet.
        std::filesystem::create_directory(dir / "home");
        setenv("HOME", (dir / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    }
};

const DataHome& data_home() {
    static const DataHome home;
    return home;
}

// Made before main(), so before any test or thread runs.
[[maybe_unused]] const DataHome& g_data_home = data_home();

}  // namespace

const std::filesystem::path& test_data_home() {
    return data_home().dir.path();
}

}  // namespace lv::test
