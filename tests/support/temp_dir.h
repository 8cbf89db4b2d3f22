#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lv::test {

// A fresh directory (mode 0700) under the system temporary directory, or
// under `base`, removed with everything in it when the object goes away.
class TempDir {
  public:
    explicit TempDir(std::string_view prefix = "lv_test", const std::filesystem::path& base = {});
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

  private:
    std::filesystem::path m_path;
};

// Gives this test program, and every process it starts, a runtime directory
// of its own (XDG_RUNTIME_DIR, mode 0700), removed when the program exits:
// the per-user sockets of the programs under test land there, never in a
// place another test run shares.
void use_private_runtime_dir();

// Whole-file helpers for tests; they fail the current test on error.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view contents);

}  // namespace lv::test
