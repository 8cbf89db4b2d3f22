/*
 * Serves requests for custom URI schemes in WebKitGTK through handlers given by the application. A
 * scheme's name is claimed at once, while its callback is installed when the web context exists.
 * Each incoming request is copied into a plain structure and passed to the handler together with a
 * one-shot responder. An answer is turned into a WebKit response; a responder destroyed without
 * answering parks its request on the webview that made it. The parked lists and their running
 * total are touched on the main thread, so work from responders goes through the event loop.
 */
#include "platform/scheme.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/web_context.h"
#include "platform/gtk/window_native.h"

namespace lv::platform {
namespace {

using RequestPtr = gtk::GObjectPtr<WebKitURISchemeRequest>;
// Object data key under which a webview owns its list of parked requests. park() and
// drop_parked_requests() must use the same key, or the list would not be found again.
constexpr const char* kParkedKey = "lv-parked-scheme-requests";

// Names claimed so far. Nothing removes an entry, so a name stays taken until the process ends.
std::set<std::string>& registered() {
    static std::set<std::string> names;
    return names;
}

// The body, or nothing when it is longer than `limit`.
std::optional<std::string> read_all(GInputStream* stream, size_t limit) {
    std::string body;
    // A null stream gives an empty body rather than nullopt, which is kept for bodies over the
    // limit.
    if (!stream)
        return body;
    // Large page payloads arrive here; knowing the size spares the regrowth.
    if (G_IS_SEEKABLE(stream) && g_seekable_can_seek(G_SEEKABLE(stream))) {
        GSeekable* seekable = G_SEEKABLE(stream);
        // The size is measured from the current position, which is then restored so that the loop
        // below reads the same bytes.
        const goffset start = g_seekable_tell(seekable);
        if (g_seekable_seek(seekable, 0, G_SEEK_END, nullptr, nullptr)) {
            const goffset end = g_seekable_tell(seekable);
            if (g_seekable_seek(seekable, start, G_SEEK_SET, nullptr, nullptr) && end > start) {
                // A body known to be too long is turned down before any of it is read. The cast
                // cannot wrap, because end > start was checked just before.
                if (static_cast<guint64>(end - start) > limit)
                    return std::nullopt;
                body.reserve(static_cast<size_t>(end - start));
            }
        }
    }
    char buffer[64 * 1024];
    for (;;) {
        const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0)
            break;
        // The body never grows past the limit, so the subtraction cannot wrap. With a limit of 100
        // and 90 bytes held, a chunk of 10 is accepted and one of 20 ends the read with nullopt.
        if (static_cast<size_t>(n) > limit - body.size())
            return std::nullopt;
        body.append(buffer, static_cast<size_t>(n));
    }
    return body;
}

void finish(WebKitURISchemeRequest* request, SchemeResponse& r) {
    // Taken before the move below, which leaves r.body without its contents.
    const gsize size = r.body.size();
    // The string moves to the heap before data() is taken: a short string may keep its characters
    // inside the object, so a pointer into r.body would not survive the move.
    auto* body = new std::string(std::move(r.body));
    // The bytes own the body and free it when the engine is done with it.
    const gtk::GBytesPtr bytes(g_bytes_new_with_free_func(
        body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, body));
    const auto stream =
        gtk::GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    const auto response = gtk::GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(r.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : r.headers) {
        // Header names compare without regard to case. The type is set on the response itself and
        // is also appended with the other headers.
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
            webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
        }
        // Appending, unlike replacing, keeps repeated names such as two Set-Cookie headers.
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The sum of the sizes of all the parked lists. Code that adds to or removes from a list must
// adjust it too.
size_t unanswered_total = 0;  // main thread

using Unanswered = std::deque<RequestPtr>;

// Keeps an unanswered request alive as long as its webview, so that the page
// sees it pending rather than failed; the oldest goes (failed) when too many
// wait.
void park(RequestPtr request) {
    WebKitWebView* webview = webkit_uri_scheme_request_get_web_view(request.get());
    if (!webview)
        return;
    auto* parked = static_cast<Unanswered*>(g_object_get_data(G_OBJECT(webview), kParkedKey));
    if (!parked) {
        parked = new Unanswered();
        // The destroy callback runs when the webview goes away or the key is cleared, and takes
        // the whole list off the total in one step.
        g_object_set_data_full(G_OBJECT(webview), kParkedKey, parked, [](gpointer p) {
            auto* list = static_cast<Unanswered*>(p);
            unanswered_total -= list->size();
            delete list;
        });
    }
    // Room is made before the new request is added, so a list never exceeds the limit. At the
    // limit one request leaves and one enters, and the total ends up unchanged.
    if (parked->size() >= kMaxUnansweredRequests) {
        const gtk::GErrorPtr error(
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "too many unanswered requests"));
        webkit_uri_scheme_request_finish_error(parked->front().get(), error.get());
        parked->pop_front();
        --unanswered_total;
    }
    parked->push_back(std::move(request));
    ++unanswered_total;
}

// Answers one request at most once. A non-null m_request means that no answer has been given yet.
class GtkResponder final : public SchemeResponder {
  public:
    explicit GtkResponder(RequestPtr request) : m_request(std::move(request)) {}
    ~GtkResponder() override {
        if (!m_request)
            return;
        // The last owner may let go on another thread, while park() works on the webview and the
        // shared total, so the request is handed to the event loop.
        EventLoop::post([request = std::move(m_request)]() mutable { park(std::move(request)); });
    }
    void respond(SchemeResponse response) override {
        if (!m_request)
            return;
        // Emptying the member first makes a second respond() do nothing and keeps the destructor
        // from parking an answered request.
        auto request = std::move(m_request);
        m_request.reset();
        // The closure owns both the request and the response, so it can run after this responder
        // is gone.
        EventLoop::run_or_post(
            [request = std::move(request), response = std::move(response)]() mutable {
                finish(request.get(), response);
            });
    }

  private:
    RequestPtr m_request;
};

struct Registration {
    SchemeHandler handler;
    size_t max_body_bytes;
};

// Called by WebKit for each request to a registered scheme. It fills a SchemeRequest with copies,
// so the handler may keep it after this call returns.
void on_request(WebKitURISchemeRequest* raw, gpointer data) {
    const auto& registration = *static_cast<Registration*>(data);
    SchemeRequest request;
    const char* method = webkit_uri_scheme_request_get_http_method(raw);
    request.method = method ? method : "GET";
    request.url = webkit_uri_scheme_request_get_uri(raw);
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(raw)) {
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer out) {
                static_cast<Headers*>(out)->emplace_back(name, value);
            },
            &request.headers);
    }
    // The caller owns the returned stream, hence adopt. Without a body the pointer is null and
    // request.body stays empty.
    if (const auto body =
            gtk::GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(raw))) {
        if (auto read = read_all(body.get(), registration.max_body_bytes)) {
            request.body = std::move(*read);
        } else {
            // The handler still runs for an oversized body. It sees this flag and an empty body,
            // and decides on the answer.
            request.body_too_large = true;
        }
    }
    if (WebKitWebView* webview = webkit_uri_scheme_request_get_web_view(raw)) {
        if (auto window = gtk::window_of(webview))
            request.window_label = window->label();
        if (const char* uri = webkit_web_view_get_uri(webview))
            request.page_url = uri;
    }
    // WebKit only lends the request for this call; the extra reference lets the handler answer
    // later.
    auto responder = std::make_unique<GtkResponder>(RequestPtr::retain(raw));
    registration.handler(std::move(request), std::move(responder));
}

}  // namespace

// Clearing the key runs the destroy callback set in park(), which frees the list and lowers the
// total. With nothing parked this has no effect.
void gtk::drop_parked_requests(WebKitWebView* webview) {
    g_object_set_data(G_OBJECT(webview), kParkedKey, nullptr);
}

size_t unanswered_scheme_requests() {
    return unanswered_total;
}

bool register_scheme(const std::string& name, SchemeOptions options, SchemeHandler handler) {
    // The name is claimed before the context exists, so a second registration fails at once even
    // while the first is still waiting.
    if (!registered().insert(name).second)
        return false;
    // Registered with the web context once it is made, with the first window.
    gtk::with_web_context(
        [name, options, handler = std::move(handler)](WebKitWebContext* context) mutable {
            // The context owns the Registration and deletes it through the last argument. The
            // handler is moved into it, so this callback can serve one context only.
            webkit_web_context_register_uri_scheme(
                context, name.c_str(), on_request,
                new Registration{std::move(handler), options.max_body_bytes},
                [](gpointer p) { delete static_cast<Registration*>(p); });
            WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
            if (options.cors_enabled)
                webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
            if (options.secure)
                webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        });
    // True means that the name was claimed; the context may not have the scheme yet.
    return true;
}

}  // namespace lv::platform
