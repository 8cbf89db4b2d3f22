#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace lv::test {

// A home of the test's own, as a desktop user has one: a Downloads folder
// named in user-dirs.dirs, and a default application for the given MIME
// types and URL schemes ("x-scheme-handler/https") that only writes down the
// URL it was given. Handed to a program through env().
class DesktopHome {
  public:
    explicit DesktopHome(std::vector<std::string> handled = {"x-scheme-handler/http",
                                                             "x-scheme-handler/https",
                                                             "x-scheme-handler/mailto"});

    // HOME and the XDG base directories.
    std::map<std::string, std::string> env() const;
    const std::filesystem::path& root() const { return m_root.path(); }
    const std::filesystem::path& downloads() const { return m_downloads; }
    // What the default application was given, in order.
    std::vector<std::string> opened() const;
    // The names in Downloads.
    std::set<std::string> downloaded() const;

  private:
    TempDir m_root{"lv_home"};
    std::filesystem::path m_downloads;
    std::filesystem::path m_record;
};

}  // namespace lv::test
