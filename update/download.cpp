#include "update/download.h"

#include <algorithm>

#include "base/log.h"
#include "update/archive_verifier.h"

namespace lv::update {
namespace {

// Reserving what the server announces saves copies of a large archive; a
// bound keeps a lying header from asking for absurd amounts up front.
constexpr std::uint64_t kMaxReserve = 1ull << 30;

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

UpdateResult<PendingUpdate> prepare_download(const PendingUpdate& update,
                                             const DownloadOptions& options) {
    PendingUpdate copy = update;
    if (options.headers) {
        HeaderMap headers;
        for (const auto& [name, value] : *options.headers) {
            if (!is_header_name(name))
                return update_fail(UpdateError::header_name_invalid());
            if (!is_header_value(value))
                return update_fail(UpdateError::header_value_invalid());
            headers.add(name, value);
        }
        copy.headers = std::move(headers);
    }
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
        if (n > (UINT64_MAX - d) / 10)
            return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

UpdateResult<DownloadedArchive> download(const PendingUpdate& update,
                                         const ProgressSink& on_event) {
    HeaderMap headers = update.headers;
    if (!headers.contains("Accept"))
        headers.set("Accept", "application/octet-stream");

    auto client = HttpClient::create(update.http);
    if (!client)
        return update_fail(UpdateError::from(UpdateErrorKind::Transport, client.error()));

    // The key and signature are read now so that the digest grows with the
    // body; their errors still come after Finished.
    ArchiveVerifier verifier(update.pubkey, update.signature);
    DownloadedArchive archive;
    std::optional<std::uint64_t> content_length;
    bool started = false;

    const auto head = client->get(
        update.download_url, headers,
        [&](const HttpResponseHead& h) {
            if (h.status < 200 || h.status > 299)
                return BodyAction::Skip;
            if (const auto cl = h.headers.get("Content-Length")) {
                content_length = parse_content_length(*cl);
            }
            if (content_length) {
                archive.bytes.reserve(static_cast<size_t>(std::min(*content_length, kMaxReserve)));
            }
            return BodyAction::Read;
        },
        [&](std::span<const std::uint8_t> chunk) {
            if (!started) {
                started = true;
                send(on_event, Json{{"event", "Started"},
                                    {"data",
                                     {{"contentLength",
                                       content_length ? Json(*content_length) : Json(nullptr)}}}});
            }
            send(on_event, Json{{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
            archive.bytes.insert(archive.bytes.end(), chunk.begin(), chunk.end());
            verifier.update(chunk);
        });
    if (!head)
        return update_fail(UpdateError::from(UpdateErrorKind::Transport, head.error()));
    if (head->status < 200 || head->status > 299) {
        return update_fail(UpdateError::download_failed("Download request failed with status: " +
                                                        status_text(head->status)));
    }
    send(on_event, Json{{"event", "Finished"}});

    if (auto verified = verifier.finish(archive.bytes); !verified) {
        return update_fail(verified.error());
    }
    return archive;
}

}  // namespace lv::update
