#pragma once

#include <optional>
#include <string>

namespace lv::test {

// The shared conformance data beside the project root, or nothing when the
// folder is absent (tests then report themselves skipped).
std::optional<std::string> conformance_dir();
std::string source_dir();
std::string binary_dir();

}  // namespace lv::test
