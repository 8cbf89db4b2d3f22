/*
 * Performs blocking HTTP GET requests through a dynamically loaded libcurl and turns its callbacks
 * into a head handler and a chunk handler. create() fixes the options that last for the client's
 * life; get() resets the per-exchange fields, runs the transfer and translates the outcome. During
 * the transfer, the callbacks gather headers, deliver the head just before the first body byte and
 * note in flags why they stopped it, because libcurl itself reports only a generic error code. The
 * header helpers at the top compare names without regard to ASCII case.
 */
#include "update/http_client.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/text.h"
#include "base/text_format.h"
#include "base/url.h"
#include "update/curl_library.h"

namespace lv::update {
namespace {

// libcurl's functions, once HttpClient::create() has loaded them.
const CurlLibrary& libcurl() {
    // Neither dereference is checked, so nothing may call this before the LV_TRY at the top of
    // create() has passed.
    return **curl_library();
}

// Frees a whole header list from its first node, so the owning pointer must always hold the head.
struct SlistFree {
    void operator()(curl_slist* l) const { libcurl().slist_free_all(l); }
};
struct EasyFree {
    void operator()(CURL* c) const { libcurl().easy_cleanup(c); }
};

// Strips blanks on both sides and the line end on the right: " 42\r\n" becomes "42".
std::string_view trim(std::string_view s) {
    return trim_end(trim_start(s, " \t"), " \t\r\n");
}

}  // namespace

// "X-Token" passes, "X Token" fails on the space. The empty name needs its own test because
// all_of() answers true for an empty range.
bool is_header_name(std::string_view name) {
    if (name.empty())
        return false;
    return std::all_of(name.begin(), name.end(), [](char ch) {
        // isalnum() is undefined for negative values, which a plain char can hold for bytes from
        // 0x80 up.
        const auto c = static_cast<unsigned char>(ch);
        return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", ch) != nullptr;
    });
}

// Refusing CR and LF keeps a value from starting a header line of its own. An empty value passes,
// and so do bytes from 0x80 up.
bool is_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char ch) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // count as below 0x20.
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != 0x09) || c == 0x7F;
    });
}

// The new entry goes to the end, not to the place of the old one: after A: 1, B: 2, set("a", "3")
// leaves B: 2, a: 3. The spelling of the name is the one given last.
void HeaderMap::set(std::string name, std::string value) {
    std::erase_if(m_entries,
                  [&](const Entry& e) { return equals_ignoring_ascii_case(e.first, name); });
    m_entries.emplace_back(std::move(name), std::move(value));
}

void HeaderMap::add(std::string name, std::string value) {
    m_entries.emplace_back(std::move(name), std::move(value));
}

bool HeaderMap::contains(std::string_view name) const {
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const Entry& e) { return equals_ignoring_ascii_case(e.first, name); });
}

// Returns a copy. A header that is present but empty gives an empty string, which differs from
// nullopt for a missing one.
std::optional<std::string> HeaderMap::get(std::string_view name) const {
    for (const auto& e : m_entries) {
        if (equals_ignoring_ascii_case(e.first, name))
            return e.second;
    }
    return std::nullopt;
}

// libcurl keeps raw pointers to this object and to its error buffer, so it lives on the heap:
// moving an HttpClient moves only the owning pointer and these addresses stay valid.
struct HttpClient::State {
    std::unique_ptr<CURL, EasyFree> curl;
    HttpSetup setup;
    char error[CURL_ERROR_SIZE] = {};

    // Per exchange.
    HttpResponseHead head;
    // A callback can stop libcurl only through its return value, so these flags carry the reason
    // to get(), which reads them before it looks at the result code.
    bool head_delivered = false;
    bool skipped = false;
    bool aborted = false;
    bool stalled = false;
    // -1 matches no real count, so the first progress call, even with 0 bytes received, counts as
    // a change and starts the clock.
    curl_off_t last_received = -1;
    std::chrono::steady_clock::time_point last_change;
    // Borrowed from the arguments of get() and valid only until that call returns.
    const HeadHandler* on_head = nullptr;
    const ChunkHandler* on_chunk = nullptr;

    // Marks the head as delivered before calling the handler, so the fallback at the end of get()
    // does not run it a second time after a Skip.
    BodyAction deliver_head() {
        head_delivered = true;
        // libcurl writes a long through this pointer; a narrower type would be overrun.
        long status = 0;
        libcurl().easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        head.status = status;
        return (*on_head)(head);
    }

    // libcurl calls this repeatedly, also while nothing arrives. With a stall timeout of 30 s and
    // the last new byte seen at 12 s, the first call at or after 42 s ends the transfer.
    static int on_progress(void* self_ptr, curl_off_t, curl_off_t received, curl_off_t,
                           curl_off_t) {
        auto* self = static_cast<State*>(self_ptr);
        const auto now = std::chrono::steady_clock::now();
        if (received != self->last_received) {
            self->last_received = received;
            self->last_change = now;
            return 0;
        }
        if (now - self->last_change >= *self->setup.stall_timeout) {
            self->stalled = true;
            return 1;  // ends the transfer
        }
        return 0;
    }

    static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
        auto* self = static_cast<State*>(self_ptr);
        const std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            // A new response begins (after a redirect or an interim answer).
            self->head.headers = {};
        } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
            self->head.headers.add(std::string(trim(line.substr(0, colon))),
                                   std::string(trim(line.substr(colon + 1))));
        }
        // Any other count would make libcurl treat the line as failed and end the transfer.
        return size * count;
    }

    // The first piece of body triggers the head handler, since only then are the final response's
    // headers known to be complete. Returning 0 for a piece that holds data makes libcurl stop
    // with CURLE_WRITE_ERROR.
    static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
        auto* self = static_cast<State*>(self_ptr);
        if (!self->head_delivered) {
            const BodyAction action = self->deliver_head();
            if (action != BodyAction::Read) {
                (action == BodyAction::Skip ? self->skipped : self->aborted) = true;
                return 0;  // ends the transfer
            }
        }
        if (!(*self->on_chunk)({reinterpret_cast<const std::uint8_t*>(data), size * count})) {
            self->aborted = true;
            return 0;
        }
        return size * count;
    }
};

HttpClient::HttpClient(std::unique_ptr<State> state) : m_state(std::move(state)) {}
// The moves and the destructor are defined here because State is incomplete in the header. A
// moved-from client has no State, and get() must not be called on it.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

// Any failure returns early, and the unique_ptr then releases the handle. Options set here persist
// across calls of get(), which changes only the URL, the header list and the User-Agent.
Result<HttpClient> HttpClient::create(const HttpSetup& setup) {
    LV_TRY(curl_library());
    auto state = std::make_unique<State>();
    state->setup = setup;
    state->curl.reset(libcurl().easy_init());
    if (!state->curl)
        return fail("the HTTP client could not be created");
    CURL* c = state->curl.get();

    if (setup.proxy) {
        const auto proxy = Url::parse(*setup.proxy);
        if (!proxy)
            return fail("invalid proxy URL: " + proxy.error().message);
        static constexpr std::string_view kProxySchemes[] = {"http",    "https",  "socks4",
                                                             "socks4a", "socks5", "socks5h"};
        // Checked here so that an unsuitable scheme fails at set-up with a clear message instead
        // of during the first request.
        if (std::find(std::begin(kProxySchemes), std::end(kProxySchemes), proxy->scheme()) ==
            std::end(kProxySchemes)) {
            return fail(
                lv::format("unsupported proxy scheme `{}` in `{}`", proxy->scheme(), *setup.proxy));
        }
        libcurl().easy_setopt(c, CURLOPT_PROXY, setup.proxy->c_str());
        // An explicit proxy carries every request; no_proxy does not apply.
        libcurl().easy_setopt(c, CURLOPT_NOPROXY, "");
    }
    if (setup.timeout) {
        // libcurl reads 0 as "no limit"; a zero timeout must still bound the exchange.
        libcurl().easy_setopt(c, CURLOPT_TIMEOUT_MS,
                              std::max<long>(1, static_cast<long>(setup.timeout->count())));
    }
    if (!setup.extra_ca_file.empty()) {
        // The system's CA directory stays in use beside this file.
        libcurl().easy_setopt(c, CURLOPT_CAINFO, setup.extra_ca_file.c_str());
    }
    // Checks the certificate chain, and the next option with value 2 checks that the certificate
    // names the host.
    libcurl().easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    libcurl().easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    libcurl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects have a protocol list of their own, so a server cannot send the client on to a file
    // or ftp URL.
    libcurl().easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    libcurl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    libcurl().easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Keeps libcurl from using signals for its timeouts, which matters because get() may run on
    // any thread.
    libcurl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    libcurl().easy_setopt(c, CURLOPT_HTTPGET, 1L);
    libcurl().easy_setopt(c, CURLOPT_ERRORBUFFER, state->error);
    // Larger pieces mean fewer calls per megabyte on fast links.
    libcurl().easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
    libcurl().easy_setopt(c, CURLOPT_HEADERFUNCTION, &State::on_header);
    libcurl().easy_setopt(c, CURLOPT_HEADERDATA, state.get());
    libcurl().easy_setopt(c, CURLOPT_WRITEFUNCTION, &State::on_body);
    libcurl().easy_setopt(c, CURLOPT_WRITEDATA, state.get());
    // Progress calls are off by default, and without NOPROGRESS set to 0 on_progress() would never
    // run.
    if (setup.stall_timeout) {
        libcurl().easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        libcurl().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &State::on_progress);
        libcurl().easy_setopt(c, CURLOPT_XFERINFODATA, state.get());
    }
    return HttpClient(std::move(state));
}

// The order of the checks after the transfer matters: an abort and a stall both surface as libcurl
// errors, so their flags are tested before the code.
Result<HttpResponseHead> HttpClient::get(const std::string& url, const HeaderMap& headers,
                                         const HeadHandler& on_head, const ChunkHandler& on_chunk) {
    State& s = *m_state;
    CURL* c = s.curl.get();
    s.head = {};
    s.head_delivered = false;
    s.skipped = false;
    s.aborted = false;
    s.stalled = false;
    s.last_received = -1;
    s.last_change = std::chrono::steady_clock::now();
    s.on_head = &on_head;
    s.on_chunk = &on_chunk;
    // libcurl may fail without writing a message, and text from an earlier exchange would then be
    // reported.
    s.error[0] = '\0';

    std::unique_ptr<curl_slist, SlistFree> list;
    // slist_append() returns the head of the grown list, or null with the old list intact. The old
    // pointer is released before reset(), which would otherwise free the very list it is about to
    // own.
    const auto append = [&](const std::string& line) {
        curl_slist* next = libcurl().slist_append(list.get(), line.c_str());
        if (next) {
            (void)list.release();
            list.reset(next);
        }
    };
    for (const auto& [name, value] : headers.entries()) {
        // "Name;" is how curl is told to send a header with an empty value.
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    // The option outlives a request, so both branches set it; else the default would stay in force
    // beside a caller's own header. libcurl copies the string, so the temporary is enough.
    if (!headers.contains("user-agent")) {
        libcurl().easy_setopt(c, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    } else {
        libcurl().easy_setopt(c, CURLOPT_USERAGENT, nullptr);
    }
    // Unlike strings, the list is not copied: it must live until easy_perform() returns.
    libcurl().easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    libcurl().easy_setopt(c, CURLOPT_URL, url.c_str());

    const CURLcode code = libcurl().easy_perform(c);
    // The list is freed when this function returns, while the handle lives on and must not keep a
    // pointer to it.
    libcurl().easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    if (s.aborted)
        return fail(std::string(kAbortedByReceiver));
    if (s.stalled) {
        // 1000 gives "1 second", 30000 gives "30 seconds" and 1500 gives "1500 ms".
        const auto ms = s.setup.stall_timeout->count();
        return fail(
            lv::format("error sending request for url ({}): the transfer stalled: nothing "
                       "arrived for {}",
                       url,
                       ms == 1000       ? std::string("1 second")
                       : ms % 1000 == 0 ? lv::format("{} seconds", ms / 1000)
                                        : lv::format("{} ms", ms)));
    }
    // A write error after Skip is the requested early end and counts as success. A status such as
    // 404 is no failure here either; the caller finds it in the head.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && s.skipped)) {
        std::string message = libcurl().easy_strerror(code);
        if (s.error[0] != '\0')
            message += lv::format(": {}", std::string_view(s.error));
        return fail(lv::format("error sending request for url ({}): {}", url, message));
    }
    // A response without a body, such as a 204, never reaches on_body(), so its head is delivered
    // here. Skip then means the same as Read, as there is nothing left to skip.
    if (!s.head_delivered && s.deliver_head() == BodyAction::Abort)
        return fail(std::string(kAbortedByReceiver));
    return s.head;
}

std::string status_text(long status) {
    static constexpr std::pair<long, const char*> kPhrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Content Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Content"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [code, phrase] : kPhrases) {
        if (code == status)
            return lv::format("{} {}", status, phrase);
    }
    // Codes outside the table land here, 306 for instance: "306 <unknown status code>".
    return lv::format("{} <unknown status code>", status);
}

}  // namespace lv::update
