#pragma once

// Reading an update archive (a gzip-compressed tar of the bundle directory)
// and writing it out below a directory descriptor.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "update/update_error.h"

namespace lv::update {

struct ExtractOptions {
    // Permission bits kept from the archive. Set-id and sticky bits never are.
    mode_t mode_mask = 0777;
    // Runs once, after the first entry is written.
    std::function<void()> after_first;
};

// Extracts the archive in `archive_fd` (read with pread from offset 0) into
// the open, empty directory `dir`, which `where` names in messages: every
// entry without its first path component; directories, files, symbolic and
// hard links as recorded, modification times kept, modes limited by the
// mask; the top-level entry's mode and time go to `dir` itself. An entry that
// is absolute, has "..", would be written through a symbolic link, links
// outside `dir`, or is not a directory, file or link is refused. Nothing is
// created outside `dir`, and no symbolic link is ever followed. IoFailure.
Result<void> extract_archive(int archive_fd, int dir, const std::filesystem::path& where,
                             const ExtractOptions& options = {});

// The text of the archive's top-level file `name` (below the first path
// component), when it has one as a regular file of at most `limit` bytes.
Result<std::optional<std::string>> read_archive_file(int archive_fd, const std::string& name,
                                                     size_t limit);

}  // namespace lv::update
