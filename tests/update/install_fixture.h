/*
 * Lays out an old bundle on disk for each test and supplies what an installation of a new one
 * needs. SetUp() writes the tree, environment() describes it with the recording runner plugged in,
 * small_bundle() makes an archive to install, and beside_is_clean() looks for leftovers
 * afterwards.
 */
#pragma once

// The fixture of the installation tests (install_test.cpp, bundle_test.cpp):
// an installed bundle in a directory of the test's own, with a victim file
// outside it that no installation may touch.
#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>

#include "tests/support/recording_runner.h"
#include "tests/support/tar_builder.h"
#include "tests/support/temp_dir.h"
#include "update/install.h"

namespace lv::update::install_test {

namespace fs = std::filesystem;
using test::RecordingRunner;
using test::TarBuilder;
using test::write_file;

// The span does not own the bytes: the string must outlive it and stay unchanged meanwhile.
inline std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline constexpr const char* kIdentifier = "com.lumevarde.app";

inline void write_marker(const fs::path& bundle, const std::string& text) {
    write_file(bundle / "bundle-identity", text);
}

class Install : public ::testing::Test {
  protected:
    // Each path is built from the one before, so root must stay declared first.
    test::TempDir root{"lv_install"};
    fs::path apps = root / "Apps";
    fs::path bundle = apps / "Lumevarde.app";
    fs::path outside = root / "outside";
    RecordingRunner runner;

    void SetUp() override {
        fs::create_directories(outside);
        write_file(outside / "victim", "keep me");
        fs::create_directories(bundle / "Contents" / "MacOS");
        write_file(bundle / "Contents" / "MacOS" / "lumevarde", "old binary");
        fs::permissions(bundle / "Contents" / "MacOS" / "lumevarde", fs::perms(0755));
        // small_bundle() has no such file, so its presence after an installation tells a merge
        // from a replacement.
        write_file(bundle / "Contents" / "old-only", "old");
        write_marker(bundle, std::string("identifier=") + kIdentifier + "\n");
    }

    // An empty path stands for the fixture's bundle. The result points at the fixture's runner and
    // must not outlive it.
    InstallEnvironment environment(const fs::path& installed = {}) {
        const fs::path b = installed.empty() ? bundle : installed;
        return {.identifier = kIdentifier,
                .executable = b / "Contents" / "MacOS" / "lumevarde",
                .runner = &runner};
    }

    // Nothing but the bundle in its directory: no staging, no backup.
    bool beside_is_clean(const fs::path& installed = {}) const {
        const fs::path b = installed.empty() ? bundle : installed;
        // An empty directory passes as well, so this does not show that the bundle exists.
        for (const auto& entry : fs::directory_iterator(b.parent_path())) {
            if (entry.path() != b)
                return false;
        }
        return true;
    }

    // The archive has no entries for Contents or Contents/MacOS themselves, and no marker.
    static std::string small_bundle() {
        return TarBuilder()
            .directory("Lumevarde.app/")
            .file("Lumevarde.app/Contents/MacOS/lumevarde", "new binary", 0755)
            .gzip_tar();
    }
};

}  // namespace lv::update::install_test
