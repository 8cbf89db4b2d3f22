#include "tests/support/paths.h"

#include <cstdlib>
#include <filesystem>

namespace lv::test {

std::optional<std::string> conformance_dir() {
    const char* set = std::getenv("LV_CONFORMANCE_DIR");
    const std::string dir = set ? set : source_dir() + "/../shared/conformance";
    if (!std::filesystem::is_directory(dir))
        return std::nullopt;
    return dir;
}

std::string source_dir() {
    const char* dir = std::getenv("LV_SOURCE_DIR");
    return dir ? dir : LV_SOURCE_DIR;
}

std::string binary_dir() {
    const char* dir = std::getenv("LV_BINARY_DIR");
    return dir ? dir : LV_BINARY_DIR;
}

}  // namespace lv::test
