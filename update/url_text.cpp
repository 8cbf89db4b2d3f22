/*
 * Turns URL text into one normalised spelling, so that equal URLs compare equal as strings.
 * parse_url() trims the text, splits off the scheme, then cuts the remainder into user info, host,
 * port, path, query and fragment, and joins them again with each part encoded by its own character
 * set. The helpers above it hold the per-scheme and per-character rules. The pieces are views into
 * one cleaned local string, and only the finished href and scheme leave the function.
 */
#include "update/url_text.h"

#include <cctype>
#include <cstdio>

namespace lv::update {
namespace {

// A stand-in for the project's WHATWG URL parser, good for the absolute
// http(s) URLs the updater meets: scheme and host lower-cased, default port
// dropped, path, query and fragment percent-encoded with the standard's sets.

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

// An empty result means the scheme has no default port; it can never equal a port's digits, so an
// explicit port is then kept.
std::string_view default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return "80";
    if (scheme == "https" || scheme == "wss")
        return "443";
    if (scheme == "ftp")
        return "21";
    return {};
}

enum class Set { Fragment, Query, SpecialQuery, Path, Userinfo };

// Works on single bytes, so a UTF-8 character becomes several escapes: "é" turns into "%C3%A9".
// The percent sign is in no set, which leaves existing escapes such as "%7B" as they are instead
// of encoding them twice.
bool needs_encoding(unsigned char c, Set set) {
    if (c < 0x20 || c > 0x7E)
        return true;
    switch (set) {
        case Set::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case Set::Query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case Set::SpecialQuery:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
        case Set::Path:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
                   c == '`' || c == '{' || c == '}';
        case Set::Userinfo:
            return needs_encoding(c, Set::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
                   c == '@' || (c >= '[' && c <= '^') || c == '|';
    }
    return false;
}

std::string encode(std::string_view s, Set set) {
    std::string out;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (needs_encoding(c, set)) {
            // Room for the percent sign, two hex digits and the terminating null.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out;
}

bool is_forbidden_host_char(unsigned char c) {
    return c <= 0x20 || c == '#' || c == '%' || c == '/' || c == ':' || c == '<' || c == '>' ||
           c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|' ||
           c == 0x7F;
}

}  // namespace

Result<ParsedUrl> parse_url(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
        text.remove_suffix(1);
    // Tabs and line breaks are dropped inside the text as well as at its ends, so a URL wrapped
    // over two lines still parses. This string must outlive every view taken below.
    std::string cleaned;
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r')
            cleaned += c;
    }
    std::string_view rest = cleaned;

    size_t i = 0;
    if (rest.empty() || !std::isalpha(static_cast<unsigned char>(rest[0]))) {
        return fail("relative URL without a base");
    }
    while (i < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[i])) ||
                               rest[i] == '+' || rest[i] == '-' || rest[i] == '.')) {
        ++i;
    }
    // Text without a scheme stops here, but "localhost:8080/x" does not: it parses with the scheme
    // "localhost" and leaves through the non-special branch below.
    if (i >= rest.size() || rest[i] != ':')
        return fail("relative URL without a base");
    ParsedUrl url;
    for (char c : rest.substr(0, i)) {
        url.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    rest.remove_prefix(i + 1);

    if (!is_special(url.scheme)) {
        url.href = url.scheme + ":" + encode(rest, Set::Fragment);
        return url;
    }
    // Any number of slashes or backslashes may follow the scheme, including none.
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
        rest.remove_prefix(1);
    // The authority is cut off first, so an "@" or ":" further on in the path or query is not
    // taken for user info or a port.
    const size_t authority_end = rest.find_first_of("/\\?#");
    std::string_view authority = rest.substr(0, authority_end);
    rest.remove_prefix(authority_end == std::string_view::npos ? rest.size() : authority_end);

    std::string userinfo;
    // The last "@" is the separator. In "a@b@host" the user info is "a@b", encoded as "a%40b", and
    // the host is "host".
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        // This set encodes colons too: "user:pa:ss" becomes "user%3Apa%3Ass", and restoring the
        // first gives "user:pa%3Ass".
        userinfo = encode(authority.substr(0, at), Set::Userinfo);
        // The colon between user and password stays.
        if (const size_t c = userinfo.find("%3A"); c != std::string::npos)
            userinfo.replace(c, 3, ":");
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority, port;
    // A bracketed address contains colons itself, so its port is looked for only after the "]":
    // "[::1]:8080" splits into "[::1]" and "8080".
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return fail("invalid IPv6 address");
        host = authority.substr(0, close + 1);
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return fail("invalid host");
            port = after.substr(1);
        }
    } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty() && url.scheme != "file")
        return fail("empty host");
    std::string host_text;
    for (char c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (host.front() != '[' && is_forbidden_host_char(u))
            return fail("invalid domain character");
        host_text += static_cast<char>(std::tolower(u));
    }
    // A bare trailing colon, as in "host:", counts as no port and disappears.
    if (!port.empty()) {
        unsigned long value = 0;
        for (char c : port) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return fail("invalid port number");
            value = value * 10 + static_cast<unsigned long>(c - '0');
            // Tested after each digit, so value never exceeds 655359 and cannot overflow however
            // long the port is.
            if (value > 65535)
                return fail("invalid port number");
        }
        // Printing the number again drops leading zeros: with https, "0443" becomes "443" and is
        // left out as the default, while "08080" becomes ":8080".
        const std::string normalised = std::to_string(value);
        port = {};
        if (normalised != default_port(url.scheme))
            host_text += ":" + normalised;
    }

    std::string_view path = rest, query, fragment;
    bool has_query = false, has_fragment = false;
    // The fragment is split off before the query, because a "?" after "#" belongs to the fragment:
    // "/a#b?c" has no query.
    if (const size_t hash = path.find('#'); hash != std::string_view::npos) {
        fragment = path.substr(hash + 1);
        has_fragment = true;
        path = path.substr(0, hash);
    }
    if (const size_t q = path.find('?'); q != std::string_view::npos) {
        query = path.substr(q + 1);
        // The flag keeps an empty query apart from a missing one, so "/a?" retains its question
        // mark.
        has_query = true;
        path = path.substr(0, q);
    }
    std::string path_text;
    for (char c : path)
        path_text += c == '\\' ? '/' : c;
    // "host?x=1" therefore comes out as "host/?x=1".
    if (path_text.empty())
        path_text = "/";

    url.href = url.scheme + "://" + (userinfo.empty() ? "" : userinfo + "@") + host_text +
               encode(path_text, Set::Path);
    if (has_query)
        url.href += "?" + encode(query, Set::SpecialQuery);
    if (has_fragment)
        url.href += "#" + encode(fragment, Set::Fragment);
    return url;
}

}  // namespace lv::update
