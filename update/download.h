#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "update/checker.h"
#include "update/install.h"
#include "update/update_error.h"

namespace lv::update {

// The options of one download, as the page gives them (all optional).
struct DownloadOptions {
    // [name, value] pairs; they replace the check's headers entirely, and a
    // repeated name adds a further value.
    std::optional<std::vector<std::pair<std::string, std::string>>> headers;
    std::optional<std::uint64_t> timeout_ms;
};

// A copy of `update` with the options applied (HeaderNameInvalid,
// HeaderValueInvalid). The stored update is never changed.
Result<PendingUpdate> prepare_download(const PendingUpdate& update, const DownloadOptions& options);

// Progress of a download, one compact JSON object per call:
//   {"event":"Started","data":{"contentLength":N}}  (N null when unknown)
//   {"event":"Progress","data":{"chunkLength":N}}
//   {"event":"Finished"}
// A sink that throws, or cannot deliver, does not affect the download.
using ProgressSink = std::function<void(const Json& event)>;

// A verified archive in a file of its own that has no name in any
// directory: it goes away with the last descriptor, also when the process is
// killed, so that nothing of a failed or dropped download stays on disk.
class DownloadedArchive {
  public:
    // A new empty file in the first of `dirs` that takes one (IoFailure when
    // none does). The file is made without a name where the file system
    // allows it, otherwise named after `bundle` (see Leftover::Download) and
    // unlinked at once.
    static Result<DownloadedArchive> create(const std::vector<std::filesystem::path>& dirs,
                                            const std::filesystem::path& bundle);

    DownloadedArchive(DownloadedArchive&& other) noexcept = default;
    DownloadedArchive& operator=(DownloadedArchive&& other) noexcept = default;
    ~DownloadedArchive() = default;

    // Open for reading and writing; read it with pread (the offset is shared).
    int fd() const { return m_fd.get(); }
    std::uint64_t size() const { return m_size; }
    // The directory the file was made in.
    const std::filesystem::path& dir() const { return m_dir; }

    // Appends to the file (IoFailure with the operating system's message).
    Result<void> append(std::span<const std::uint8_t> bytes);

  private:
    DownloadedArchive(UniqueFd fd, std::filesystem::path dir)
        : m_fd(std::move(fd)), m_dir(std::move(dir)) {}
    UniqueFd m_fd;
    std::uint64_t m_size = 0;
    std::filesystem::path m_dir;
};

// What a server may send before a download fails.
struct DownloadLimits {
    // The largest archive taken: a larger Content-Length fails at once, a
    // body without one fails when it grows past this.
    std::uint64_t max_bytes = std::uint64_t{2} << 30;
    // No byte for this long fails the download.
    std::chrono::milliseconds stall_timeout = std::chrono::seconds(30);
};

// Where a download goes and what it may take.
struct DownloadPlace {
    // The archive file is made beside this bundle (its directory, the same
    // file system as the installation), or, where this process may not write
    // there, in `temp_dir`. Empty: the update's install path.
    std::filesystem::path bundle;
    // Empty: the system's temporary directory.
    std::filesystem::path temp_dir;
    DownloadLimits limits;
    StepHook on_step;
};

// The Content-Length value as a number: visible ASCII digits that fit in 64
// bits; none otherwise.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// Fetches the update's archive with its headers (plus Accept
// "application/octet-stream" when they hold none), timeout and proxy into a
// DownloadedArchive file, hashing it as it arrives; reports Started before
// the first chunk, Progress for each chunk and Finished at the end of the
// body, then verifies the file against the update's signature and signing
// key (a legacy signature reads the file back). Fails with IoFailure (no
// file can be made or written), Transport (also for a Content-Length or a
// body over the limit, a body longer than its Content-Length, and a stall),
// DownloadFailed (a status outside 200 to 299, body unread, no progress
// sent), then Base64Invalid, SignatureText or SignatureInvalid after
// Finished. Blocks; call it off the main thread.
Result<DownloadedArchive> download(const PendingUpdate& update, const ProgressSink& on_event,
                                   const DownloadPlace& place = {});

}  // namespace lv::update
