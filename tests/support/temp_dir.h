#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lv::test {

// A fresh directory under the system temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
  public:
    explicit TempDir(std::string_view prefix = "lv_test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

  private:
    std::filesystem::path m_path;
};

// Whole-file helpers for tests; they fail the current test on error.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view contents);

}  // namespace lv::test
