#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lv::platform {

// The longest file name a download gets, in bytes: well inside the 255 of
// common file systems, with room for " (NNN)" and ".part".
inline constexpr size_t kMaxDownloadNameBytes = 200;

// A file name for `suggested` (the server's or the page's name) that stays
// inside the folder it is saved in and shows no surprise: no path
// separators, no leading dots, no control characters, no trailing dots or
// spaces, valid UTF-8, at most kMaxDownloadNameBytes, the extension kept when
// shortened. A name with nothing left becomes "download".
std::string safe_download_name(std::string_view suggested);

// The `n`-th name for `name` when it is taken: "report.csv" → "report (1).csv".
// n = 0 is `name` itself.
std::string numbered_name(std::string_view name, unsigned n);

// A download on its way into a folder: the bytes go to "<final>.part" beside
// the final name, and only a complete download gets its final name. Neither
// the reservation nor the completion ever replaces a file that exists.
struct DownloadFile {
    std::string directory;
    std::string name;  // the final name chosen
    std::string partial_path() const { return directory + "/" + name + ".part"; }
    std::string final_path() const { return directory + "/" + name; }
};

// Reserves the first of "name", "name (1)", … (up to 999) for which neither
// the final nor the partial name exists, by creating the partial file with
// O_EXCL: two downloads at once never get the same name. Fails when the
// folder cannot be written.
Result<DownloadFile> reserve_download(const std::string& directory, std::string_view name);

// Moves the complete partial file to its final name, without replacing
// anything: if the final name was taken meanwhile, the next free number is
// used. `file.name` then holds the name used.
Result<void> complete_download(DownloadFile& file);

// Removes the partial file of a download that failed or was cancelled.
void discard_download(const DownloadFile& file);

}  // namespace lv::platform
