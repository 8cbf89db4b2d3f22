#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace lv::test {

// Everything about a tree that an installation may change: per entry its
// type, permission bits, link target or contents, owner, and (with
// Times::Kept) modification time. Keyed by the path below `root`.
enum class Times { Kept, Ignored };
std::map<std::string, std::string> snapshot(const std::filesystem::path& root,
                                            Times times = Times::Kept);

}  // namespace lv::test
