#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace lv::update {

// The User-Agent of every updater request unless the request headers name one.
inline constexpr std::string_view kUserAgent = "shell-plugin-updater/2.11.0";

// True for an HTTP token (RFC 9110 `token`): the valid header names.
bool is_header_name(std::string_view name);
// True when free of control bytes other than the tab: no byte below 0x20
// except 0x09, and no 0x7F.
bool is_header_value(std::string_view value);

// Request or response headers in order; names compare case-insensitively.
class HeaderMap {
  public:
    using Entry = std::pair<std::string, std::string>;

    // Replaces every value of `name` by this one.
    void set(std::string name, std::string value);
    // Adds a further value, keeping earlier ones of the same name.
    void add(std::string name, std::string value);
    bool contains(std::string_view name) const;
    // The first value of `name`.
    std::optional<std::string> get(std::string_view name) const;
    const std::vector<Entry>& entries() const { return m_entries; }
    bool empty() const { return m_entries.empty(); }

    friend bool operator==(const HeaderMap&, const HeaderMap&) = default;

  private:
    std::vector<Entry> m_entries;
};

// How a client is set up: the same for the check and for the download that
// follows it.
struct HttpSetup {
    // Bounds each whole exchange (connection, redirects, body); none: no limit.
    std::optional<std::chrono::milliseconds> timeout;
    // Proxy URL for every request; none: the proxy environment variables
    // (http_proxy, https_proxy, all_proxy, no_proxy) apply.
    std::optional<std::string> proxy;
    // Ends an exchange in which no byte has arrived for this long (counted
    // from the request, so a server that never answers counts too); none:
    // no such limit.
    std::optional<std::chrono::milliseconds> stall_timeout;
    // A CA certificate file trusted in addition to the system's trust store.
    // Only tests and test builds set it: the shipped program never does, and
    // it is read from no setting and no environment variable.
    std::filesystem::path extra_ca_file;

    friend bool operator==(const HttpSetup&, const HttpSetup&) = default;
};

struct HttpResponseHead {
    long status = 0;
    HeaderMap headers;  // of the final response, after redirects
};

enum class BodyAction {
    Read,
    Skip,   // end the exchange without reading the body; not a failure
    Abort,  // end the exchange; get() fails with kAbortedByReceiver
};

// The failure of get() when a handler ended the exchange; the handler knows why.
inline constexpr std::string_view kAbortedByReceiver = "the transfer was ended by the receiver";

// One GET exchange over libcurl, made for one request (no connection is
// shared with another client). Certificates and host names are always
// verified; redirects are followed (at most kMaxRedirects); only http and
// https are spoken.
class HttpClient {
  public:
    static constexpr long kMaxRedirects = 10;

    // Fails (the HTTP client's message) when the client cannot be set up, for
    // instance for a proxy URL of a kind that no client speaks.
    static Result<HttpClient> create(const HttpSetup& setup);

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    using HeadHandler = std::function<BodyAction(const HttpResponseHead&)>;
    // Answers false to end the exchange (get() then fails with kAbortedByReceiver).
    using ChunkHandler = std::function<bool(std::span<const std::uint8_t>)>;

    // Sends a GET request for `url` with `headers` (plus the User-Agent above
    // when they hold none) and blocks until the exchange ends. `on_head` runs
    // once with the final response's status and headers before any body
    // byte; Skip ends the exchange without reading the body, Abort fails it. `on_chunk` runs
    // for each piece of the body as it arrives, in order. Fails with the HTTP
    // client's message when the request cannot be completed (no connection,
    // TLS failure, timeout, a stall, a broken body); `on_head` may have run
    // by then.
    // Any thread; one exchange per client at a time.
    Result<HttpResponseHead> get(const std::string& url, const HeaderMap& headers,
                                 const HeadHandler& on_head, const ChunkHandler& on_chunk);

  private:
    struct State;
    explicit HttpClient(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// "404 Not Found"; "599 <unknown status code>" for codes without a standard
// reason phrase.
std::string status_text(long status);

}  // namespace lv::update
