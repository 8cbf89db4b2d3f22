#pragma once

// What makes a directory the application's own bundle, and the names an
// installation uses beside it. Plain POSIX and the standard library, so that
// the privileged install helper can use it too.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "update/update_error.h"

namespace lv::update {

// The marker file in a bundle directory. `make install` and every installed
// update write it; an update replaces only a directory that holds it.
inline constexpr std::string_view kBundleMarkerName = "bundle-identity";

// The marker's contents: "key=value" lines; unknown keys are ignored.
//   identifier=com.lumevarde.app
//   version=0.2.0            (the version installed there, when known)
//   package-manager=dpkg     (only in a copy a package manager installed)
struct BundleMarker {
    std::string identifier;
    // Empty: the application updates itself. Otherwise the package manager
    // that installed this copy and updates it.
    std::string package_manager;
    // Empty when the installer did not know it.
    std::string version;

    // Fails when there is no non-empty identifier line.
    static Result<BundleMarker> parse(std::string_view text);
    std::string to_text() const;

    friend bool operator==(const BundleMarker&, const BundleMarker&) = default;
};

// The marker of `bundle`; fails (with the reason) when there is none or it
// cannot be read. Symbolic links are not followed.
Result<BundleMarker> read_bundle_marker(const std::filesystem::path& bundle);
// The same for the open bundle directory `bundle_fd` (`where` names it).
Result<BundleMarker> read_bundle_marker_at(int bundle_fd, const std::filesystem::path& where);
// Larger markers are not ours.
inline constexpr size_t kMarkerLimit = 4096;

// Refuses (IoFailure naming the directory and saying why) a bundle that is
// not the application's own, before anything is downloaded or moved:
//  - a system or shared directory ("/", "/usr/bin", "/tmp", "~/Downloads",
//    the home directory or one holding it, ...), even with a marker;
//  - a directory that does not hold `executable` (when it is given);
//  - a directory without the marker, or whose marker names another
//    application than `identifier`;
//  - a copy whose marker names a package manager: that one updates it.
// Paths are compared after resolving symbolic links.
Result<void> check_replaceable_bundle(const std::filesystem::path& bundle,
                                      const std::filesystem::path& executable,
                                      std::string_view identifier);

// Names beside a bundle directory `dir/NAME`, all in `dir` (one file system):
//   dir/.NAME.new-XXXXXX       the new bundle while it is written and flushed;
//                              after the swap it holds the old one until removed
//   dir/.NAME.old-XXXXXX       the old bundle between two renames, where the
//                              file system cannot swap in one step
//   dir/.NAME.download-XXXXXX  a downloaded archive (only where the file
//                              system has no unnamed files; unlinked at once)
enum class Leftover { New, Old, Download };
std::string leftover_prefix(const std::filesystem::path& bundle, Leftover kind);
// True when `name` is a leftover name of `bundle` of that kind (prefix and
// exactly 6 more characters).
bool is_leftover_name(const std::filesystem::path& bundle, std::string_view name, Leftover kind);

// An advisory lock (flock) on the directory that holds a bundle, held while
// an installation works there, so that two installations, or an installation
// and the tidying at start-up, never meet.
class BundleLock {
  public:
    enum class Wait { Block, DontBlock };
    // Fails when the directory cannot be opened, or, with DontBlock, when
    // another process holds the lock.
    static Result<BundleLock> take(const std::filesystem::path& bundle, Wait wait);
    // The same on the directory `dir`, already open; the lock owns it.
    static Result<BundleLock> take_at(UniqueFd dir, const std::filesystem::path& where, Wait wait);
    // The directory that holds the bundle, open (for *at calls and fsync).
    int dir_fd() const { return m_fd.get(); }

  private:
    explicit BundleLock(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;
};

// Finishes or undoes what an interrupted installation left beside `bundle`.
// The bundle path always holds a complete program, so every leftover is
// removed; only where the bundle itself is missing (killed between the two
// renames of a file system without an atomic swap) is the old one moved
// back. Does nothing while an installation holds the lock. Answers what was
// removed or moved back; errors are logged, never fatal.
std::vector<std::filesystem::path> recover_interrupted_install(const std::filesystem::path& bundle);
// The same for a caller that holds the BundleLock (`dir_fd` its directory).
std::vector<std::filesystem::path> recover_leftovers_locked(const std::filesystem::path& bundle,
                                                            int dir_fd);

}  // namespace lv::update
