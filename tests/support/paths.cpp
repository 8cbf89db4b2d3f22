#include "tests/support/paths.h"

#include <filesystem>

namespace lv::test {

std::optional<std::string> conformance_dir() {
    const std::string dir = source_dir() + "/../shared/conformance";
    if (!std::filesystem::is_directory(dir))
        return std::nullopt;
    return dir;
}

// The tree and build the tests were built from, never another named by the
// environment.
std::string source_dir() {
    return LV_SOURCE_DIR;
}

std::string binary_dir() {
    return LV_BINARY_DIR;
}

}  // namespace lv::test
