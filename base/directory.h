#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lv {

// The names in the open directory `dir`, without "." and "..", read through
// a descriptor of its own (`dir` keeps its position). Nothing when the
// directory cannot be read; errno then says why.
std::optional<std::vector<std::string>> directory_entries(int dir);

}  // namespace lv
