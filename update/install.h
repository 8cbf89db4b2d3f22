#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "update/update_error.h"

namespace lv::update {

// Runs programs for the installer: `touch`, and the privileged move.
class CommandRunner {
  public:
    virtual ~CommandRunner() = default;

    // Runs argv[0] (looked up in PATH) with the other elements as its
    // arguments, each passed as it is (no shell), and waits for it. Answers
    // the exit status; fails when it could not be started or did not exit
    // normally. Any thread.
    virtual Result<int> run(const std::vector<std::string>& argv) = 0;
};

// Real processes.
CommandRunner& process_runner();

// The shell script that the privileged move runs as root, with the
// installed bundle, the new bundle and the backup place as $1, $2 and $3.
// It moves the old bundle aside, moves the new one into place and removes
// the old one; when the new one cannot be moved, it moves the old one back.
extern const char* const kPrivilegedMoveScript;

// Where and how an installation works. The defaults are the real ones.
struct InstallEnvironment {
    // Where the backup and extraction directories are made; empty: the
    // system's temporary directory.
    std::filesystem::path temp_dir;
    // Runs `touch` and `pkexec`; null: process_runner().
    CommandRunner* runner = nullptr;
    // Renames a file or directory (a whole bundle); empty: rename(2).
    // Tests put failures here.
    std::function<std::error_code(const std::filesystem::path& from,
                                  const std::filesystem::path& to)>
        rename;
    // The running program, which must lie inside the bundle; empty: the
    // program of this process.
    std::filesystem::path executable;
};

// Refuses (IoFailure, saying why) a bundle directory that is plainly not an
// application bundle of ours: a system or shared directory ("/", "/usr",
// "/usr/bin", "/opt", "/tmp", ...), a well-known directory of the user's
// home ("~/Downloads", "~/.local/bin", ...), the home directory or any
// directory holding it, and any directory that does not hold `executable`.
// Paths are compared after resolving symbolic links.
UpdateResult<void> check_replaceable_bundle(const std::filesystem::path& bundle,
                                            const std::filesystem::path& executable);

// Installs a gzip-compressed tar archive over the bundle at `bundle`:
//  0. refuses a bundle that check_replaceable_bundle() refuses;
//  1. makes the backup directory ("shell_current_app" + 6 random characters)
//     and the extraction directory ("shell_updated_app" + 6) in the temporary
//     directory (or beside the bundle when the temporary directory is on
//     another file system, so that the moves stay renames);
//  2. extracts every entry without its first path component, permissions
//     limited to rwx bits, modification times kept, symbolic and hard links
//     made; an entry that would leave the extraction directory (absolute,
//     "..", through a symbolic link) or is not a directory, file or link is
//     refused;
//  3. moves the bundle into the backup directory as "current_app" and the
//     extracted tree into its place. When the second move fails, the old
//     bundle is moved back; the previous bundle is never lost.
//     When the first move is not permitted, `pkexec /bin/sh -c SCRIPT ...`
//     does both moves as root (paths as separate arguments); its failure
//     or cancellation is IoFailure "Failed to move the new app into place"
//     with the old bundle in place;
//  4. runs `touch` on the bundle (its outcome ignored) and removes both
//     temporary directories.
// Every failure is IoFailure. Blocks; call it off the main thread.
UpdateResult<void> install(std::span<const std::uint8_t> archive,
                           const std::filesystem::path& bundle,
                           const InstallEnvironment& environment = {});

}  // namespace lv::update
