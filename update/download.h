#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "update/checker.h"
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
UpdateResult<PendingUpdate> prepare_download(const PendingUpdate& update,
                                             const DownloadOptions& options);

// Progress of a download, one compact JSON object per call:
//   {"event":"Started","data":{"contentLength":N}}  (N null when unknown)
//   {"event":"Progress","data":{"chunkLength":N}}
//   {"event":"Finished"}
// A sink that throws, or cannot deliver, does not affect the download.
using ProgressSink = std::function<void(const Json& event)>;

// Verified archive bytes.
struct DownloadedArchive {
    std::vector<std::uint8_t> bytes;
};

// The Content-Length value as a number: visible ASCII digits that fit in 64
// bits; none otherwise.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// Fetches the update's archive with its headers (plus Accept
// "application/octet-stream" when they hold none), timeout and proxy, reports
// Started before the first chunk, Progress for each chunk and Finished at the
// end of the body, then verifies the bytes against the update's signature and
// signing key. Fails with Transport, DownloadFailed (a status outside 200 to
// 299, body unread, no progress sent), then Base64Invalid, SignatureText or
// SignatureInvalid after Finished. Blocks; call it off the main thread.
UpdateResult<DownloadedArchive> download(const PendingUpdate& update, const ProgressSink& on_event);

}  // namespace lv::update
