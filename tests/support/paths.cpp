#include "tests/support/paths.h"

#include <cstdlib>
#include <filesystem>

namespace lv::test {

std::optional<std::string> conformance_dir() {
    const char* dir = std::getenv("LV_CONFORMANCE_DIR");
    if (!dir || !std::filesystem::is_directory(dir)) return std::nullopt;
    return std::string(dir);
}

std::string source_dir() {
    const char* dir = std::getenv("LV_SOURCE_DIR");
    return dir ? dir : ".";
}

std::string binary_dir() {
    const char* dir = std::getenv("LV_BINARY_DIR");
    return dir ? dir : ".";
}

}  // namespace lv::test
