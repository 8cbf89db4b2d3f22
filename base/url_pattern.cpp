/*
 * Turns a URL pattern, given as text or as separate parts, into eight compiled components and
 * matches URLs against them. Building fills missing parts from a base URL in process_init and
 * compiles the components from protocol to hash, each with a canonicalizer that encodes its fixed
 * text. Matching brings the input into the same canonical form, through Url::parse or through
 * process_init in its Url mode, and runs the eight regular expressions in the same order. The
 * component vector, values, captures and results share that order, so a change must touch them
 * together.
 */
#include "base/url_pattern.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <functional>

#include "base/percent_encoding.h"
#include "base/url.h"
#include "base/url_pattern_syntax.h"
#include "base/utf8.h"

namespace lv {
namespace {

using namespace url_pattern_internal;

// ---- Text helpers -----------------------------------------------------------

bool is_special_scheme(std::string_view scheme) {
    return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" ||
           scheme == "ws" || scheme == "wss";
}

// Empty for "file" and for schemes that are not special. Callers compare it with a port text, and
// a non-empty port then never equals it.
std::string_view default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return "80";
    if (scheme == "https" || scheme == "wss")
        return "443";
    if (scheme == "ftp")
        return "21";
    return {};
}

// The URL parser drops these characters wherever they stand, so the canonicalizers that inspect or
// encode text themselves must drop them first.
std::string without_tabs_and_newlines(std::string_view value) {
    std::string out;
    for (const char c : value) {
        if (c != '\t' && c != '\n' && c != '\r')
            out.push_back(c);
    }
    return out;
}

// ---- Canonicalization (the URL parser's treatment of one component) --------

Result<std::string> canonicalize_userinfo(std::string_view value) {
    return percent_encode(value, EncodeSet::Userinfo);
}

// The hostname setter's parse: stops at "/", "?", "#" (and "\" in special
// URLs); a ":" outside brackets is an error.
Result<std::string> canonicalize_hostname(std::string_view value, bool special) {
    if (value.empty())
        return std::string();
    std::string host = without_tabs_and_newlines(value);
    // Colons inside "[...]" belong to an IPv6 address; outside they would begin a port, which a
    // hostname may not carry.
    bool brackets = false;
    for (size_t i = 0; i < host.size(); ++i) {
        const char c = host[i];
        // Cutting here keeps the rest out of the URL built below: "a.com/x" gives "a.com".
        if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            host.resize(i);
            break;
        }
        if (c == '[')
            brackets = true;
        else if (c == ']')
            brackets = false;
        else if (c == ':' && !brackets)
            return type_error("invalid hostname");
        else if (c == '@')
            return type_error("invalid hostname");
    }
    // Reached when the value began with a delimiter or held only tabs and newlines. A value that
    // was empty from the start has already returned "" for both kinds of URL.
    if (host.empty())
        return special ? type_error("invalid hostname") : Result<std::string>(std::string());
    // The scheme selects the host rules of the parser, special or opaque. The closing "/" ends the
    // host, so a trailing space is not trimmed as the end of the input.
    auto url = Url::parse((special ? "https://" : "dummy://") + host + "/");
    if (!url)
        return type_error("invalid hostname");
    return std::string(url->hostname());
}

// Checks characters only, not the shape of the address, because the encoder is given pieces of a
// pattern. In "[:address]" the pieces are "[" and "]", and neither would parse as a host. Letters
// come out in lower case.
Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
    std::string out;
    for (const char c : value) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '[' && c != ']' && c != ':')
            return type_error("invalid IPv6 hostname");
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    }
    return out;
}

// The port setter's parse: leading digits; anything after them is ignored.
Result<std::string> canonicalize_port(std::string_view value, std::string_view protocol = {}) {
    if (value.empty())
        return std::string();
    const std::string port = without_tabs_and_newlines(value);
    size_t digits = 0;
    uint32_t number = 0;
    while (digits < port.size() && port[digits] >= '0' && port[digits] <= '9') {
        number = number * 10 + static_cast<uint32_t>(port[digits] - '0');
        // Checked after each digit, so the number is at most 65535 * 10 + 9 before the test and
        // cannot overflow 32 bits.
        if (number > 65535)
            return type_error("invalid port");
        ++digits;
    }
    // Text made only of tabs and newlines counts as empty; other text without a leading digit is
    // an error.
    if (digits == 0)
        return port.empty() ? Result<std::string>(std::string()) : type_error("invalid port");
    // Written from the number, so leading zeros go: "0080" becomes "80", and with protocol "http"
    // that is the default port and becomes "".
    std::string out = std::to_string(number);
    if (!protocol.empty() && out == default_port(protocol))
        return std::string();
    return out;
}

// Runs the text through the parser as the path of a dummy URL, which resolves dot segments and
// percent-encodes. A value without a leading "/" gets "/-" in front, since the parser would
// otherwise add a slash of its own: "foo" is parsed as "/-foo" and returned as "foo".
Result<std::string> canonicalize_pathname(std::string_view value) {
    if (value.empty())
        return std::string();
    const bool leading_slash = value.front() == '/';
    std::string path = leading_slash ? "" : "/-";
    // In the path state "?" and "#" are path characters.
    for (const char c : value) {
        if (c == '?')
            path += "%3F";
        else if (c == '#')
            path += "%23";
        else
            path.push_back(c);
    }
    // The final "?" ends the path, so that spaces at the end of the value are not trimmed as the
    // end of the input. It stays out of pathname().
    auto url = Url::parse("https://dummy.invalid" + path + "?");
    if (!url)
        return type_error("invalid pathname");
    std::string out(url->pathname());
    if (leading_slash)
        return out;
    // Without its "/-": a ".." in the value may have taken the "-" away.
    return out.size() > 2 ? out.substr(2) : std::string();
}

// For URLs whose scheme is not special. Nothing parses the text as a path here, so dot segments
// stay as written.
Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
    return percent_encode(without_tabs_and_newlines(value), EncodeSet::C0Control);
}

Result<std::string> canonicalize_search(std::string_view value) {
    return percent_encode(without_tabs_and_newlines(value), EncodeSet::Query);
}

Result<std::string> canonicalize_hash(std::string_view value) {
    return percent_encode(without_tabs_and_newlines(value), EncodeSet::Fragment);
}

// Looks at the start of the pattern text, where the bracket may be plain, grouped as "{[" or
// escaped as "\[".
bool is_ipv6_pattern(std::string_view hostname) {
    if (hostname.size() < 2)
        return false;
    return hostname[0] == '[' ||
           ((hostname[0] == '{' || hostname[0] == '\\') && hostname[1] == '[');
}

// ---- Processing a URLPatternInit --------------------------------------------

enum class InitType : uint8_t { Pattern, Url };

// In a pattern, text taken from the base must match literally, so its syntax characters are
// escaped: "/a+b" becomes "/a\+b". For a URL it is used unchanged.
std::string process_base_url_string(std::string_view input, InitType type) {
    if (type != InitType::Pattern)
        return std::string(input);
    return u32_to_utf8(escape_pattern(utf8_to_u32(input)));
}

bool is_absolute_pathname(std::string_view input, InitType type) {
    if (input.empty())
        return false;
    if (input[0] == '/')
        return true;
    if (type == InitType::Url)
        return false;
    // Pattern text may also write the leading slash as "\/" or "{/".
    return input.size() >= 2 && (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// What becomes of the components `init` leaves out.
enum class Unset : uint8_t { StayAbsent, BecomeEmpty };

// Merges `init` with its base URL. In Pattern mode the parts stay pattern text, since
// compile_component encodes their fixed text later; in Url mode they are canonicalized here. Parts
// given in `init` are written after those from the base and replace them.
Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type, Unset unset) {
    UrlPatternInit result;
    if (unset == Unset::BecomeEmpty) {
        result.protocol = result.username = result.password = result.hostname = result.port =
            result.pathname = result.search = result.hash = "";
    }
    std::optional<Url> base;
    if (init.base_url) {
        auto parsed = Url::parse(*init.base_url);
        if (!parsed)
            return type_error("invalid base URL");
        base = std::move(*parsed);
        // Both are views into the href of `base`, so they are taken after the move and not from
        // `parsed`.
        const auto query = base->query();
        const auto fragment = base->fragment();
        if (!init.protocol)
            result.protocol = process_base_url_string(base->scheme(), type);
        // Credentials of the base are left out of patterns. They stay absent, and create then
        // makes them "*".
        if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port &&
            !init.username) {
            result.username = process_base_url_string(base->username(), type);
        }
        if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port &&
            !init.username && !init.password) {
            result.password = process_base_url_string(base->password(), type);
        }
        if (!init.protocol && !init.hostname)
            result.hostname = process_base_url_string(base->hostname(), type);
        if (!init.protocol && !init.hostname && !init.port)
            result.port = std::string(base->port());
        if (!init.protocol && !init.hostname && !init.port && !init.pathname)
            result.pathname = process_base_url_string(base->pathname(), type);
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search)
            result.search = process_base_url_string(query.value_or(""), type);
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search &&
            !init.hash) {
            result.hash = process_base_url_string(fragment.value_or(""), type);
        }
    }
    if (init.protocol) {
        std::string stripped = *init.protocol;
        if (!stripped.empty() && stripped.back() == ':')
            stripped.pop_back();
        if (type == InitType::Pattern) {
            result.protocol = stripped;
        } else {
            LV_TRY_ASSIGN(auto canonical, canonicalize_protocol(stripped));
            result.protocol = canonical;
        }
    }
    if (init.username) {
        result.username =
            type == InitType::Pattern ? *init.username : *canonicalize_userinfo(*init.username);
    }
    if (init.password) {
        result.password =
            type == InitType::Pattern ? *init.password : *canonicalize_userinfo(*init.password);
    }
    // Taken after the protocol is settled, whether given or inherited, because the host, port and
    // path rules below depend on it. In Pattern mode this is raw pattern text, but the branches
    // that use it run only in Url mode.
    const std::string protocol = result.protocol.value_or("");
    // Without a protocol the parts are treated as those of a special URL.
    const bool special_or_empty = protocol.empty() || is_special_scheme(protocol);
    if (init.hostname) {
        if (type == InitType::Pattern) {
            result.hostname = *init.hostname;
        } else {
            LV_TRY_ASSIGN(auto canonical, canonicalize_hostname(*init.hostname, special_or_empty));
            result.hostname = canonical;
        }
    }
    if (init.port) {
        if (type == InitType::Pattern) {
            result.port = *init.port;
        } else {
            LV_TRY_ASSIGN(auto canonical, canonicalize_port(*init.port, protocol));
            result.port = canonical;
        }
    }
    if (init.pathname) {
        std::string pathname = *init.pathname;
        // A relative path replaces what follows the last "/" of the base path: "c" against "/a/b"
        // gives "/a/c". An opaque base path has no directory to resolve against.
        if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
            const std::string base_path = process_base_url_string(base->pathname(), type);
            const size_t slash = base_path.rfind('/');
            if (slash != std::string::npos)
                pathname = base_path.substr(0, slash + 1) + pathname;
        }
        if (type == InitType::Pattern) {
            result.pathname = pathname;
        } else {
            LV_TRY_ASSIGN(auto canonical, special_or_empty
                                              ? canonicalize_pathname(pathname)
                                              : canonicalize_opaque_pathname(pathname));
            result.pathname = canonical;
        }
    }
    if (init.search) {
        std::string stripped = *init.search;
        if (!stripped.empty() && stripped.front() == '?')
            stripped.erase(0, 1);
        result.search = type == InitType::Pattern ? stripped : *canonicalize_search(stripped);
    }
    if (init.hash) {
        std::string stripped = *init.hash;
        if (!stripped.empty() && stripped.front() == '#')
            stripped.erase(0, 1);
        result.hash = type == InitType::Pattern ? stripped : *canonicalize_hash(stripped);
    }
    return result;
}

// `captures` are views into `input`, so the groups are copied before it moves.
UrlPatternComponentResult component_result(const UrlPattern::Component& component,
                                           std::string& input, const Regexp::Captures& captures) {
    UrlPatternComponentResult result;
    // Capture 0 is the whole match, so the name of capture n is at n - 1. A group that took no
    // part keeps its entry, without a value.
    for (size_t index = 1; index < captures.size() && index - 1 < component.group_names.size();
         ++index) {
        std::optional<std::string> value;
        if (captures[index])
            value = std::string(*captures[index]);
        result.groups.emplace_back(component.group_names[index - 1], std::move(value));
    }
    result.input = std::move(input);
    return result;
}

}  // namespace

// Lets the URL parser check the scheme and lower its case: "HTTPS" gives "https". As an encoder it
// also gets fragments; "http{s}?" calls it with "http" and then with "s", and both parse as
// schemes.
Result<std::string> url_pattern_internal::canonicalize_protocol(std::string_view value) {
    if (value.empty())
        return std::string();
    auto url = Url::parse(std::string(value) + "://dummy.invalid/");
    if (!url)
        return type_error("invalid protocol");
    return std::string(url->scheme());
}

// Asks whether the compiled protocol can match a special scheme, which its text alone does not
// tell: "http{s}?" and "*" both do.
bool url_pattern_internal::matches_special_scheme(const UrlPattern::Component& protocol) {
    for (const char* scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
        if (protocol.regexp.test(scheme))
            return true;
    }
    return false;
}

Result<UrlPattern> UrlPattern::create(std::string_view pattern,
                                      std::optional<std::string_view> base_url,
                                      UrlPatternOptions options) {
    LV_TRY_ASSIGN(auto init, parse_constructor_string(pattern));
    // The protocol shows whether the pattern text was absolute.
    if (!base_url && !init.protocol)
        return type_error("a relative pattern needs a base URL");
    if (base_url)
        init.base_url = std::string(*base_url);
    return create(init, options);
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options) {
    // Absent and empty must stay apart here: an absent part becomes "*" below, while "" matches
    // only an empty component.
    LV_TRY_ASSIGN(auto processed, process_init(init, InitType::Pattern, Unset::StayAbsent));
    for (auto* part :
         {&processed.protocol, &processed.username, &processed.password, &processed.hostname,
          &processed.port, &processed.pathname, &processed.search, &processed.hash}) {
        if (!*part)
            *part = "*";
    }
    // A parsed URL has an empty port when its port is the default of its scheme, so a pattern with
    // "https" and "443" has to expect "". This compares exact text, so a protocol such as
    // "http{s}?" leaves the port as written.
    if (is_special_scheme(*processed.protocol) &&
        *processed.port == default_port(*processed.protocol)) {
        processed.port = "";
    }
    const Options plain{};
    // With "." as the delimiter, a named group in a hostname stays within one label:
    // ":sub.example.com" matches "a.example.com" but not "a.b.example.com".
    const Options host_options{U".", U"", false};
    std::vector<Component> components;
    // Appends to `components`, so the calls below must follow the order protocol to hash that the
    // accessors and exec index by.
    const auto add = [&](const std::string& input, const Encoder& encoder,
                         const Options& compile_options) -> Result<void> {
        LV_TRY_ASSIGN(auto component, compile_component(input, encoder, compile_options));
        components.push_back(std::move(component));
        return {};
    };
    LV_TRY(add(*processed.protocol, canonicalize_protocol, plain));
    LV_TRY(add(*processed.username, canonicalize_userinfo, plain));
    LV_TRY(add(*processed.password, canonicalize_userinfo, plain));
    // An address in brackets reaches the encoder in fragments that the ordinary host parse would
    // refuse, hence the check by character.
    const Encoder hostname_encoder =
        is_ipv6_pattern(*processed.hostname)
            ? Encoder(canonicalize_ipv6_hostname)
            : Encoder([](std::string_view v) { return canonicalize_hostname(v, true); });
    LV_TRY(add(*processed.hostname, hostname_encoder, host_options));
    // No protocol is passed, so a default port in a fragment is kept; the case of a fixed scheme
    // was settled above.
    LV_TRY(add(
        *processed.port, [](std::string_view v) { return canonicalize_port(v); }, plain));
    const Options compile_options{U"", U"", options.ignore_case};
    // Needs the compiled protocol, which is at index 0 by now. For special schemes the path has
    // segments: groups stop at "/", and a "/" before a group becomes its prefix. Otherwise the
    // path is one opaque text.
    if (matches_special_scheme(components[0])) {
        const Options path_options{U"/", U"/", options.ignore_case};
        LV_TRY(add(*processed.pathname, canonicalize_pathname, path_options));
    } else {
        LV_TRY(add(*processed.pathname, canonicalize_opaque_pathname, compile_options));
    }
    LV_TRY(add(*processed.search, canonicalize_search, compile_options));
    LV_TRY(add(*processed.hash, canonicalize_hash, compile_options));
    return UrlPattern(std::move(components));
}

// Input that does not parse is no match rather than an error; the one error raised here is a base
// URL given together with parts.
Result<std::optional<UrlPatternResult>> UrlPattern::exec(
    const Input& input, std::optional<std::string_view> base_url) const {
    // Must outlive `captures`, which hold views into these strings.
    std::array<std::string, 8> values;
    if (const auto* init = std::get_if<UrlPatternInit>(&input)) {
        if (base_url)
            return type_error("a base URL goes with a URL text, not with parts");
        auto applied = process_init(*init, InitType::Url, Unset::BecomeEmpty);
        if (!applied)
            return std::optional<UrlPatternResult>();
        // Each of the eight has a value, because Unset::BecomeEmpty set them to "" first.
        values = {*applied->protocol, *applied->username, *applied->password, *applied->hostname,
                  *applied->port,     *applied->pathname, *applied->search,   *applied->hash};
    } else {
        std::optional<Url> base;
        if (base_url) {
            auto parsed = Url::parse(*base_url);
            if (!parsed)
                return std::optional<UrlPatternResult>();
            base = std::move(*parsed);
        }
        auto url = Url::parse(std::get<std::string>(input), base ? &*base : nullptr);
        if (!url)
            return std::optional<UrlPatternResult>();
        // Delimiters are left out, as they are in the component patterns: "https" without ":", the
        // query without "?" and the fragment without "#".
        values = {std::string(url->scheme()),
                  std::string(url->username()),
                  std::string(url->password()),
                  std::string(url->hostname()),
                  std::string(url->port()),
                  std::string(url->pathname()),
                  std::string(url->query().value_or("")),
                  std::string(url->fragment().value_or(""))};
    }
    std::array<Regexp::Captures, 8> captures;
    // The components are joined by "and": the first that does not match ends the search.
    for (size_t k = 0; k < 8; ++k) {
        auto matched = m_components[k].regexp.exec(values[k]);
        if (!matched)
            return std::optional<UrlPatternResult>();
        captures[k] = std::move(*matched);
    }
    UrlPatternResult result;
    // Same order as `values` and the components.
    UrlPatternComponentResult* out[] = {&result.protocol, &result.username, &result.password,
                                        &result.hostname, &result.port,     &result.pathname,
                                        &result.search,   &result.hash};
    for (size_t k = 0; k < 8; ++k)
        *out[k] = component_result(m_components[k], values[k], captures[k]);
    return std::optional<UrlPatternResult>(std::move(result));
}

Result<bool> UrlPattern::test(const Input& input, std::optional<std::string_view> base_url) const {
    LV_TRY_ASSIGN(auto result, exec(input, base_url));
    return result.has_value();
}

bool UrlPattern::has_regexp_groups() const {
    return std::any_of(m_components.begin(), m_components.end(),
                       [](const Component& c) { return c.has_regexp_groups; });
}

}  // namespace lv
