#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lv::platform {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request a page made to a custom URL scheme.
struct SchemeRequest {
    std::string method;
    std::string url;
    Headers headers;
    std::string body;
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
// answer leaves the request pending for as long as its page lives.
class SchemeResponder {
  public:
    virtual ~SchemeResponder() = default;
    virtual void respond(SchemeResponse response) = 0;
};

using SchemeHandler =
    std::function<void(SchemeRequest request, std::unique_ptr<SchemeResponder> responder)>;

struct SchemeOptions {
    // Pages of other origins may read responses (CORS).
    bool cors_enabled = false;
    // Counts as a secure origin, so https pages may call it.
    bool secure = false;
};

// Pre: main thread, before the first window is created. A scheme already
// registered under `name` is kept and the call returns false.
bool register_scheme(const std::string& name, SchemeOptions options, SchemeHandler handler);

}  // namespace lv::platform
