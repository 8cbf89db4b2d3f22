/*
 * Fetches an update archive into a file without a name and hands it out only once its signature
 * has verified. download() chooses a directory, creates the file and lets the HTTP client call
 * back with the response head and then with the chunks; a chunk passes the size checks, is written
 * and is hashed, in that order. The callbacks leave the announced length and their reason for
 * stopping in captured variables, which are looked at after the transfer. prepare_download()
 * applies the page's options to a copy beforehand.
 */
#include "update/download.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "base/os_calls.h"
#include "base/text_format.h"
#include "base/unique_fd.h"
#include "update/archive_verifier.h"

namespace lv::update {
namespace fs = std::filesystem;
namespace {

// Called from the client's body callback during a transfer, so an exception from the sink ends
// here and the download goes on. An empty sink turns reporting off.
void send(const ProgressSink& sink, const Json& event) {
    if (!sink)
        return;
    try {
        sink(event);
    } catch (...) {
        log::debug("a download progress message could not be delivered");
    }
}

}  // namespace

Result<PendingUpdate> prepare_download(const PendingUpdate& update,
                                       const DownloadOptions& options) {
    PendingUpdate copy = update;
    // An empty list still counts as given and leaves no headers at all; only an absent list keeps
    // those of the check. One bad pair fails the whole call, so a half-filled set never gets out.
    if (options.headers) {
        HeaderMap headers;
        for (const auto& [name, value] : *options.headers) {
            if (!is_header_name(name))
                return fail(errors::header_name_invalid());
            if (!is_header_value(value))
                return fail(errors::header_value_invalid());
            headers.add(name, value);
        }
        copy.headers = std::move(headers);
    }
    // Clamped before the signed cast: 2^63 milliseconds would turn negative, and become INT64_MAX
    // instead.
    if (options.timeout_ms) {
        copy.http.timeout = std::chrono::milliseconds(
            static_cast<std::int64_t>(std::min<std::uint64_t>(*options.timeout_ms, INT64_MAX)));
    }
    return copy;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    if (value.empty())
        return std::nullopt;
    std::uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, so that n cannot wrap. With n at 1844674407370955161 a
        // final 5 still fits and gives UINT64_MAX; for a final 6 the bound drops to
        // 1844674407370955160 and the value is refused.
        if (n > (UINT64_MAX - d) / 10)
            return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

Result<DownloadedArchive> DownloadedArchive::create(const std::vector<fs::path>& dirs,
                                                    const fs::path& bundle) {
    std::string reasons;
    for (const auto& dir : dirs) {
        if (dir.empty())
            continue;
        UniqueFd fd;
        if (const UniqueFd directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            directory)
            fd = os::open_unnamed_file(directory.get());
        if (!fd && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            // No unnamed files here: a name for an instant, then none.
            std::string name = (dir / (leftover_prefix(bundle.empty() ? fs::path("update") : bundle,
                                                       Leftover::Download) +
                                       "XXXXXX"))
                                   .string();
            // mkostemp() writes the chosen name over the XXXXXX in place, so the unlink below
            // removes exactly the file just made; the open descriptor keeps its contents.
            fd.reset(::mkostemp(name.data(), O_CLOEXEC));
            if (fd)
                ::unlink(name.c_str());
        }
        if (fd)
            return DownloadedArchive(std::move(fd), dir);
        // A directory that fails only adds its reason and the next one is tried; the reasons are
        // reported together when none is left.
        reasons += lv::format("{}{}: {}", reasons.empty() ? "" : "; ", dir.string(), errno_text());
    }
    return fail(ErrorCode::IoFailure, "cannot make a file for the download: " + reasons);
}

Result<void> DownloadedArchive::append(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(m_fd.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            return fail(ErrorCode::IoFailure, lv::format("cannot write the download to {}: {}",
                                                         m_dir.string(), errno_text()));
        }
        // write() may take only part of the span, so the loop goes on with the rest. m_size counts
        // what reached the file, even when a later write fails.
        bytes = bytes.subspan(static_cast<size_t>(n));
        m_size += static_cast<std::uint64_t>(n);
    }
    return {};
}

namespace {

// The directories a download may go to, in order of preference.
std::vector<fs::path> download_dirs(const fs::path& bundle, const fs::path& temp_dir) {
    std::vector<fs::path> dirs;
    if (!bundle.empty()) {
        std::error_code ec;
        // Resolves links first, so that a bundle reached through a symbolic link gives the
        // directory of the real one.
        const fs::path beside = fs::weakly_canonical(bundle, ec).parent_path();
        if (!ec && ::access(beside.c_str(), W_OK) == 0)
            dirs.push_back(beside);
    }
    std::error_code ec;
    // When the system names no usable temporary directory this adds an empty path, which create()
    // skips.
    dirs.push_back(temp_dir.empty() ? fs::temp_directory_path(ec) : temp_dir);
    return dirs;
}

// The file's bytes, mapped for a legacy signature, which covers the bytes
// themselves rather than their digest.
class Mapping {
  public:
    Mapping(int fd, std::uint64_t size) : m_size(static_cast<size_t>(size)) {
        // mmap() rejects a length of zero, so an empty file stays unmapped: ok() still answers
        // true and bytes() gives an empty span.
        if (m_size > 0) {
            m_data = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd, 0);
            // MAP_FAILED is not null; storing null instead lets ok(), bytes() and the destructor
            // test the pointer alone.
            if (m_data == MAP_FAILED)
                m_data = nullptr;
        }
    }
    ~Mapping() {
        if (m_data)
            ::munmap(m_data, m_size);
    }
    bool ok() const { return m_size == 0 || m_data; }
    std::span<const std::uint8_t> bytes() const {
        return {static_cast<const std::uint8_t*>(m_data), m_data ? m_size : 0};
    }

  private:
    size_t m_size;
    void* m_data = nullptr;
};

}  // namespace

Result<DownloadedArchive> download(const PendingUpdate& update, const ProgressSink& on_event,
                                   const DownloadPlace& place) {
    HeaderMap headers = update.headers;
    if (!headers.contains("Accept"))
        headers.set("Accept", "application/octet-stream");

    HttpSetup http = update.http;
    http.stall_timeout = place.limits.stall_timeout;
    auto client = HttpClient::create(http);
    if (!client)
        return fail(client.error().as(ErrorCode::Transport));

    const fs::path bundle = place.bundle.empty() ? update.install_path : place.bundle;
    auto file = DownloadedArchive::create(download_dirs(bundle, place.temp_dir), bundle);
    if (!file)
        return fail(file.error());

    // The key and signature are read now so that the digest grows with the
    // body; their errors still come after Finished.
    ArchiveVerifier verifier(update.pubkey, update.signature);
    std::optional<std::uint64_t> content_length;
    std::optional<Error> stopped;
    bool started = false;
    const std::uint64_t limit = place.limits.max_bytes;
    const auto too_large = [&](std::uint64_t n) {
        return Error{lv::format("the update archive is too large: {} bytes, more than the limit "
                                "of {} bytes",
                                n, limit),
                     ErrorCode::Transport};
    };

    const auto head = client->get(
        update.download_url, headers,
        [&](const HttpResponseHead& h) {
            // The status is judged again after the transfer, where it becomes the DownloadFailed
            // error.
            if (h.status < 200 || h.status > 299)
                return BodyAction::Skip;
            if (const auto cl = h.headers.get("Content-Length")) {
                content_length = parse_content_length(*cl);
            }
            if (content_length && *content_length > limit) {
                stopped = too_large(*content_length);
                return BodyAction::Abort;
            }
            return BodyAction::Read;
        },
        [&](std::span<const std::uint8_t> chunk) {
            // Sent with the first chunk rather than with the head, so a response with an empty
            // body yields Finished without Started.
            if (!started) {
                started = true;
                send(on_event, Json{{"event", "Started"},
                                    {"data",
                                     {{"contentLength",
                                       content_length ? Json(*content_length) : Json(nullptr)}}}});
            }
            send(on_event, Json{{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
            // The limits are checked before the write, so a chunk that goes over is not stored.
            // With 100 bytes announced and 90 stored, a chunk of 20 makes 120 and stops the
            // transfer, although its Progress message has already gone out.
            const std::uint64_t total = file->size() + chunk.size();
            if (content_length && total > *content_length) {
                stopped = Error{lv::format("the server sent more than the {} bytes it announced",
                                           *content_length),
                                ErrorCode::Transport};
                return false;
            }
            if (total > limit) {
                stopped = too_large(total);
                return false;
            }
            if (auto written = file->append(chunk); !written) {
                stopped = written.error();
                return false;
            }
            verifier.update(chunk);
            // The total equals the chunk's own length only while nothing was stored before it, so
            // the hook waits until the first bytes are in the file.
            if (total == chunk.size() && place.on_step)
                place.on_step(InstallStep::Download);
            return true;
        });
    // A callback that stopped the transfer left the precise reason here, so it is looked at before
    // the client's own result.
    if (stopped)
        return fail(*stopped);
    if (!head)
        return fail(head.error().as(ErrorCode::Transport));
    if (head->status < 200 || head->status > 299) {
        return fail(errors::download_failed("Download request failed with status: " +
                                            status_text(head->status)));
    }
    send(on_event, Json{{"event", "Finished"}});
    if (place.on_step)
        place.on_step(InstallStep::Verify);

    Result<void> verified;
    if (verifier.needs_bytes()) {
        // The mapping ends with this block, so finish() has to be done with the bytes when it
        // returns.
        const Mapping mapping(file->fd(), file->size());
        if (!mapping.ok()) {
            return fail(ErrorCode::IoFailure,
                        lv::format("cannot read the download back: {}", errno_text()));
        }
        verified = verifier.finish(mapping.bytes());
    } else {
        verified = verifier.finish({});
    }
    if (!verified)
        return fail(verified.error());
    return std::move(*file);
}

}  // namespace lv::update
