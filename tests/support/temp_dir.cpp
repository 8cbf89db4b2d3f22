/*
 * Gives tests directories that vanish after use, and whole-file reads and writes. TempDir creates
 * its directory in the constructor and removes the tree in the destructor; use_private_runtime_dir
 * keeps one such object until the program exits.
 */
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace lv::test {

TempDir::TempDir(std::string_view prefix, const std::filesystem::path& base) {
    std::string pattern = ((base.empty() ? std::filesystem::temp_directory_path() : base) /
                           (std::string(prefix) + "_XXXXXX"))
                              .string();
    // mkdtemp overwrites the six X's in place, so lv_test_XXXXXX might become lv_test_a1B2c3.
    if (!mkdtemp(pattern.data())) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    // Canonical, so that paths compare equal to what the code under test sees.
    m_path = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only directories behind; make them removable.
    for (auto it = std::filesystem::recursive_directory_iterator(
             m_path, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Permissions are added before the iterator steps into the directory. Symlinks are skipped
        // because the change would follow them to targets outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::remove_all(m_path, ec);
}

void use_private_runtime_dir() {
    static std::unique_ptr<TempDir> dir;
    if (dir)
        return;
    dir = std::make_unique<TempDir>("lv_runtime");
    setenv("XDG_RUNTIME_DIR", dir->path().c_str(), 1);
    // Registered after `dir` is initialised, so it runs before that pointer's own destructor.
    std::atexit([] { dir.reset(); });
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Does not stop the function: an unreadable file yields an empty string along with the test
    // failure.
    EXPECT_TRUE(in) << "cannot read " << path;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& path, std::string_view contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    EXPECT_TRUE(out) << "cannot write " << path;
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    EXPECT_TRUE(out.good()) << "cannot write " << path;
}

}  // namespace lv::test
