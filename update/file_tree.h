#pragma once

// Work on the trees of an installation through directory descriptors, never
// by a path that something could change under our feet: each step opens the
// next directory relative to the last one and never follows a symbolic link.
// Plain POSIX, so that the privileged install helper can use it.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "base/unique_fd.h"
#include "update/update_error.h"

namespace lv::update {

enum class Create { No, Yes };

// Why open_beneath() failed.
struct BeneathError {
    enum class Kind {
        Link,   // a component is a symbolic link
        Other,  // anything else (errno text in `message`)
    };
    Kind kind;
    std::string message;
};

// Opens the directory `parts` (plain names, no "." or "..") below the open
// directory `root`, one component at a time, each with O_NOFOLLOW; with
// Create::Yes a missing component is made (mode 0755, less the umask).
std::expected<UniqueFd, BeneathError> open_beneath(int root, std::span<const std::string> parts,
                                                   Create create);

// Visits every entry below the open directory `dir`, children before their
// directory, without following symbolic links. `visit` gets the directory,
// the name and the entry's lstat; it answers an error to stop. `where` names
// `dir` in messages.
using Visit = std::function<Result<void>(int dir, const char* name, const struct stat&)>;
Result<void> walk(int dir, const std::filesystem::path& where, const Visit& visit);

// Gives every entry of the tree `root` (open), and `root` itself, this owner.
Result<void> give_owner(int root, const std::filesystem::path& where, uid_t uid, gid_t gid);

// Flushes every file and directory of the tree `root` (open), each directory
// after its contents, `root` last. `after_first` runs once, after the first
// entry has been flushed.
Result<void> flush_tree(int root, const std::filesystem::path& where,
                        const std::function<void()>& after_first = nullptr);

// Removes the entry `name` of the open directory `dir` with everything below
// it, also directories without write permission, without following symbolic
// links. `after_first` (optional) runs once, after the first entry below it
// has gone. Failures are logged, never fatal.
void remove_tree_at(int dir, const std::string& name,
                    const std::function<void()>& after_first = nullptr);

// Removes everything in the open directory `dir`, as above.
void remove_contents(int dir, const std::function<void()>& after_first = nullptr);

// The same for a path: its parent is opened by name, the rest as above.
void remove_tree(const std::filesystem::path& root,
                 const std::function<void()>& after_first = nullptr);

// A file for reading and writing in the open directory `dir` that has no
// name there: O_TMPFILE where the file system has it, otherwise a name made
// of `prefix` and 6 random characters, unlinked at once.
Result<UniqueFd> unnamed_file_at(int dir, const std::string& prefix);

// A new directory `prefix` + 6 random characters in `dir`, mode 0700; its
// name and an open descriptor.
Result<std::pair<std::string, UniqueFd>> make_directory_at(int dir, const std::string& prefix);

}  // namespace lv::update
