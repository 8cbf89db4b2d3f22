#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lv {

// What the host of a URL is. None means the URL has no host at all (as in
// "mailto:x" or "sc:/path"); Empty is the empty host of "file:///x" or
// "sc:///x".
enum class HostKind : uint8_t { None, Empty, Domain, Ipv4, Ipv6, Opaque };

// A URL parsed by the basic URL parser of the WHATWG URL Standard.
//
// The URL is held as its serialisation (href) plus the offsets of its
// components, so copying is one string copy and every getter is a view into
// href without allocation. Values are immutable; build a changed URL by
// parsing a new text.
class Url {
  public:
    // Parses `input`, resolved against `base` when that is given.
    // Leading and trailing C0 controls and spaces are removed, tabs and
    // newlines anywhere are dropped, and invalid UTF-8 is read as U+FFFD.
    // Fails with a message meant for the page or the user: "invalid URL: "
    // followed by one of "relative URL without a base", "relative URL with a
    // cannot-be-a-base base", "empty host", "invalid port number", "invalid
    // IPv4 address", "invalid IPv6 address", "invalid international domain
    // name", "invalid domain character", "invalid host character" (in the
    // host of a non-special URL) or "URL is too long" (over 4 GiB).
    // Linear in the input size; thread-safe.
    static Result<Url> parse(std::string_view input, const Url* base = nullptr);

    // Parses `base` first, then `input` against it. Fails when either fails.
    static Result<Url> parse(std::string_view input, std::string_view base);

    // The components with the names and forms of the standard's URL API:
    // protocol "https:", search "?q" (empty for no or an empty query), hash
    // "#f" (likewise), host with the port, hostname without.
    std::string_view href() const { return m_href; }
    std::string_view protocol() const {
        return std::string_view(m_href).substr(0, m_scheme_end + 1);
    }
    std::string_view username() const;
    std::string_view password() const;
    std::string_view host() const;
    std::string_view hostname() const;
    std::string_view port() const;
    std::string_view pathname() const;
    std::string_view search() const;
    std::string_view hash() const;
    // "scheme://host[:port]" for http, https, ws, wss and ftp; the origin of
    // the inner URL for blob URLs holding an http(s) URL; "null" otherwise.
    std::string origin() const;

    // The scheme without the colon, in lower case.
    std::string_view scheme() const { return std::string_view(m_href).substr(0, m_scheme_end); }
    // http, https, ws, wss, ftp and file.
    bool is_special() const { return m_scheme != SchemeKind::NotSpecial; }
    HostKind host_kind() const { return m_host_kind; }
    bool has_host() const { return m_host_kind != HostKind::None; }
    // A path that is one opaque string, as in "mailto:x" (no "/" after the
    // scheme and no host).
    bool has_opaque_path() const { return m_opaque_path; }
    std::optional<uint16_t> port_number() const;
    // Query and fragment without their "?" and "#"; nothing when absent, which
    // differs from present but empty.
    std::optional<std::string_view> query() const;
    std::optional<std::string_view> fragment() const;
    // href without "#" and the fragment.
    std::string_view href_without_fragment() const;

    friend bool operator==(const Url& a, const Url& b) { return a.m_href == b.m_href; }

  private:
    friend class UrlParser;

    enum class SchemeKind : uint8_t { NotSpecial, Http, Https, Ws, Wss, Ftp, File };
    static constexpr uint32_t npos = UINT32_MAX;

    std::string m_href;
    // scheme ":" ["//" [username [":" password] "@"] hostname [":" port]] ["/."] pathname
    // ["?" query] ["#" fragment]
    uint32_t m_scheme_end = 0;    // the ":" after the scheme
    uint32_t m_username_end = 0;  // username begins at m_scheme_end + 3 when there is a host
    uint32_t m_host_start = 0;    // hostname
    uint32_t m_host_end = 0;
    uint32_t m_path_start = 0;         // pathname (after "/." where that is written)
    uint32_t m_query_start = npos;     // the "?"
    uint32_t m_fragment_start = npos;  // the "#"
    int32_t m_port = -1;
    SchemeKind m_scheme = SchemeKind::NotSpecial;
    HostKind m_host_kind = HostKind::None;
    bool m_opaque_path = false;
};

}  // namespace lv
