#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "update/bundle.h"
#include "update/update_error.h"

namespace lv::update {

// The steps of an update, from the first byte downloaded to the removal of
// the previous bundle.
enum class InstallStep { Download, Verify, Extract, Flush, Swap, CleanUp };
// "download", "verify", "extract", "flush", "swap", "clean-up".
std::string_view step_name(InstallStep step);
std::optional<InstallStep> step_from_name(std::string_view name);

// Called in the middle of each step: after the first chunk is on disk
// (Download), before the signature is checked (Verify), after the first
// entry is extracted (Extract), after the first file is flushed (Flush),
// right after the two bundles traded places (Swap), after the first entry of
// the previous bundle is removed (CleanUp). Only the test application sets
// one, to kill the process there.
using StepHook = std::function<void(InstallStep)>;

// Runs programs for the installer: `touch`, and the privileged helper.
class CommandRunner {
  public:
    virtual ~CommandRunner() = default;

    // Runs argv[0] (looked up in PATH) with the other elements as its
    // arguments, each passed as it is (no shell), with `stdin_fd` as its
    // standard input (-1: /dev/null), and waits for it. Answers the exit
    // status; fails when it could not be started or did not exit normally.
    // Any thread.
    virtual Result<int> run(const std::vector<std::string>& argv, int stdin_fd) = 0;
};

// Real processes.
CommandRunner& process_runner();

// The privileged helper, installed beside the program (update/helper.h).
// Run by pkexec as
//   update-helper install BUNDLE   (helper_input() on standard input)
inline constexpr std::string_view kInstallHelperName = "update-helper";

// What the installer writes to the helper's standard input: a first line
// "lumevarde-update 1", a line "signature N", N bytes of the release's
// signature text (as the update manifest gives it), then the archive to the
// end. The helper trusts none of it before it has checked the signature.
inline constexpr std::string_view kHelperInputMagic = "lumevarde-update 1\n";
std::string helper_input_header(std::string_view signature);

// How the swap is made; tests replace it to play a file system that cannot
// exchange two directories, or one that fails.
using ExchangeFn = std::function<int(int dir_fd, const char* from, const char* to)>;
// The renames of the swap where no exchange is possible (renameat).
using RenameFn = ExchangeFn;

// Where and how an installation works. The defaults are the real ones.
struct InstallEnvironment {
    // The application identifier that the bundle's marker must name.
    std::string identifier;
    // The version being installed, recorded in the new bundle's marker.
    std::string version;
    // The release's signature text, which the privileged helper checks again.
    std::string signature;
    // The running program, which must lie inside the bundle; empty: the
    // program of this process.
    std::filesystem::path executable;
    // Runs `touch` and `pkexec`; null: process_runner().
    CommandRunner* runner = nullptr;
    // The privileged helper; empty: kInstallHelperName beside `executable`.
    std::filesystem::path helper;
    StepHook on_step;
    // True when the process may create and rename entries in `dir`; empty:
    // access(2). Tests play an administrator's directory with it.
    std::function<bool(const std::filesystem::path& dir)> can_write;
    // Empty: renameat2 with RENAME_EXCHANGE.
    ExchangeFn exchange;
    // Empty: renameat.
    RenameFn rename;
};

// Options of the swap itself (shared by the installer and the helper).
struct SwapOptions {
    // Gives every entry of the new bundle this owner (the helper, as root).
    std::optional<std::pair<uid_t, gid_t>> owner;
    // Permission bits kept from the archive.
    mode_t mode_mask = 0777;
    StepHook on_step;
    ExchangeFn exchange;
    RenameFn rename;
};

// Replaces `bundle` (canonical, checked) by the gzip-compressed tar archive
// in `archive_fd` (a regular file, read with pread from offset 0), with the
// process's own rights, all beside the bundle, under its BundleLock:
//  1. tidies what an interrupted installation left there;
//  2. extracts into dir/.NAME.new-XXXXXX (extract_archive(), modes limited
//     by the mask);
//  3. writes `marker` into it, gives it `owner`, flushes every file and
//     directory (fsync) and the directory holding the bundle;
//  4. exchanges the two in one step (renameat2 RENAME_EXCHANGE), so that the
//     bundle path holds the complete old or the complete new program at
//     every instant; where the file system cannot, renames the old one aside
//     and the new one in, moving the old one back on failure;
//  5. flushes, then removes the previous bundle.
// All of it works through descriptors of the directory and the new bundle,
// never following a symbolic link; a new bundle that is no longer at its
// name when the swap comes is not swapped in. A failure before the swap
// leaves the bundle untouched and nothing beside it. Every failure is
// IoFailure.
Result<void> replace_bundle(int archive_fd, const std::filesystem::path& bundle,
                            const BundleMarker& marker, const SwapOptions& options = {});
// The same for a caller that holds the lock of the bundle's directory.
Result<void> replace_bundle_locked(int archive_fd, const BundleLock& lock,
                                   const std::filesystem::path& bundle, const BundleMarker& marker,
                                   const SwapOptions& options);

// Installs an archive over the bundle at `bundle`:
//  0. refuses a bundle that check_replaceable_bundle() refuses;
//  1. where the process may write the directory holding the bundle,
//     replace_bundle() there;
//  2. otherwise runs `pkexec HELPER install BUNDLE` with the signature and
//     the archive on standard input (helper_input_header()); its failure or
//     a cancelled prompt is IoFailure "Failed to move the new app into
//     place", the old bundle in place;
//  3. runs `touch` on the bundle (its outcome ignored).
// Blocks; call it off the main thread.
Result<void> install(int archive_fd, const std::filesystem::path& bundle,
                     const InstallEnvironment& environment);
// The same for archive bytes in memory.
Result<void> install(std::span<const std::uint8_t> archive, const std::filesystem::path& bundle,
                     const InstallEnvironment& environment);

}  // namespace lv::update
