#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"

namespace lv::platform {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header named `name` (matched without regard to
// ASCII case), or null.
inline const std::string* find_header(const Headers& headers, std::string_view name) {
    for (const auto& [n, v] : headers) {
        if (equals_ignoring_ascii_case(n, name))
            return &v;
    }
    return nullptr;
}

// A request a page made to a custom URL scheme.
struct SchemeRequest {
    std::string method;
    std::string url;
    Headers headers;
    std::string body;
    // The body was longer than the scheme's `max_body_bytes`; `body` is then
    // empty.
    bool body_too_large = false;
    // Label of the window whose webview made the request; empty when the
    // webview is not one of ours.
    std::string window_label;
    // The URL that webview shows. Its document may still be the previous one
    // while a navigation is under way, so this tells no more than the path
    // within the request's own origin.
    std::string page_url;
};

struct SchemeResponse {
    int status = 200;
    Headers headers;
    std::string body;
};

// Answers one scheme request. Any thread may call respond(), once; the answer
// reaches the page through the main thread. A responder dropped without an
// answer leaves the request pending for as long as its page lives, up to
// kMaxUnansweredRequests per webview: beyond that, the oldest such request
// is let go and fails in its page, so that memory stays flat however many
// requests a page leaves unanswered.
class SchemeResponder {
  public:
    virtual ~SchemeResponder() = default;
    virtual void respond(SchemeResponse response) = 0;
};

inline constexpr size_t kMaxUnansweredRequests = 64;

// Unanswered requests held across all webviews (a diagnostic). Main thread.
size_t unanswered_scheme_requests();

using SchemeHandler =
    std::function<void(SchemeRequest request, std::unique_ptr<SchemeResponder> responder)>;

struct SchemeOptions {
    // Pages of other origins may read responses (CORS).
    bool cors_enabled = false;
    // Counts as a secure origin, so https pages may call it.
    bool secure = false;
    // Bodies longer than this are not read (SchemeRequest::body_too_large).
    size_t max_body_bytes = SIZE_MAX;
};

// Pre: main thread, before the first window is created. A scheme already
// registered under `name` is kept and the call returns false.
bool register_scheme(const std::string& name, SchemeOptions options, SchemeHandler handler);

}  // namespace lv::platform
