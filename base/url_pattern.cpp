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

std::string_view default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return "80";
    if (scheme == "https" || scheme == "wss")
        return "443";
    if (scheme == "ftp")
        return "21";
    return {};
}

std::string without_tabs_and_newlines(std::string_view value) {
    std::string out;
    for (const char c : value) {
        if (c != '\t' && c != '\n' && c != '\r')
            out.push_back(c);
    }
    return out;
}

// ---- Canonicalization (the URL parser's treatment of one component) --------

Result<std::string> canonicalize_protocol(std::string_view value) {
    if (value.empty())
        return std::string();
    auto url = Url::parse(std::string(value) + "://dummy.invalid/");
    if (!url)
        return type_error("invalid protocol");
    return std::string(url->scheme());
}

Result<std::string> canonicalize_userinfo(std::string_view value) {
    return percent_encode(value, EncodeSet::Userinfo);
}

// The hostname setter's parse: stops at "/", "?", "#" (and "\" in special
// URLs); a ":" outside brackets is an error.
Result<std::string> canonicalize_hostname(std::string_view value, bool special) {
    if (value.empty())
        return std::string();
    std::string host = without_tabs_and_newlines(value);
    bool brackets = false;
    for (size_t i = 0; i < host.size(); ++i) {
        const char c = host[i];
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
    if (host.empty())
        return special ? type_error("invalid hostname") : Result<std::string>(std::string());
    auto url = Url::parse((special ? "https://" : "dummy://") + host + "/");
    if (!url)
        return type_error("invalid hostname");
    return std::string(url->hostname());
}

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
        if (number > 65535)
            return type_error("invalid port");
        ++digits;
    }
    if (digits == 0)
        return port.empty() ? Result<std::string>(std::string()) : type_error("invalid port");
    std::string out = std::to_string(number);
    if (!protocol.empty() && out == default_port(protocol))
        return std::string();
    return out;
}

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
    auto url = Url::parse("https://dummy.invalid" + path + "?");
    if (!url)
        return type_error("invalid pathname");
    std::string out(url->pathname());
    if (leading_slash)
        return out;
    // Without its "/-": a ".." in the value may have taken the "-" away.
    return out.size() > 2 ? out.substr(2) : std::string();
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
    return percent_encode(without_tabs_and_newlines(value), EncodeSet::C0Control);
}

Result<std::string> canonicalize_search(std::string_view value) {
    return percent_encode(without_tabs_and_newlines(value), EncodeSet::Query);
}

Result<std::string> canonicalize_hash(std::string_view value) {
    return percent_encode(without_tabs_and_newlines(value), EncodeSet::Fragment);
}

bool matches_special_scheme(const UrlPattern::Component& protocol) {
    for (const char* scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
        if (protocol.regexp.test(scheme))
            return true;
    }
    return false;
}

bool is_ipv6_pattern(std::string_view hostname) {
    if (hostname.size() < 2)
        return false;
    return hostname[0] == '[' ||
           ((hostname[0] == '{' || hostname[0] == '\\') && hostname[1] == '[');
}

// ---- Constructor string parser ----------------------------------------------

enum class State : uint8_t {
    Init,
    Protocol,
    Authority,
    Username,
    Password,
    Hostname,
    Port,
    Pathname,
    Search,
    Hash,
    Done
};

class ConstructorStringParser {
  public:
    explicit ConstructorStringParser(std::u32string input) : m_input(std::move(input)) {}

    Result<UrlPatternInit> run() {
        LV_TRY_ASSIGN(auto tokens, tokenize(m_input, Policy::Lenient));
        m_tokens = std::move(tokens);
        while (m_token_index < m_tokens.size()) {
            m_token_increment = 1;
            if (m_tokens[m_token_index].type == TokenType::End) {
                if (m_state == State::Init) {
                    rewind();
                    if (is_hash_prefix())
                        change_state(State::Hash, 1);
                    else if (is_search_prefix())
                        change_state(State::Search, 1);
                    else
                        change_state(State::Pathname, 0);
                    m_token_index += m_token_increment;
                    continue;
                }
                if (m_state == State::Authority) {
                    rewind_and_set(State::Hostname);
                    m_token_index += m_token_increment;
                    continue;
                }
                change_state(State::Done, 0);
                break;
            }
            if (is_group_open()) {
                ++m_group_depth;
                m_token_index += m_token_increment;
                continue;
            }
            if (m_group_depth > 0) {
                if (is_group_close()) {
                    --m_group_depth;
                } else {
                    m_token_index += m_token_increment;
                    continue;
                }
            }
            switch (m_state) {
                case State::Init:
                    if (is_protocol_suffix())
                        rewind_and_set(State::Protocol);
                    break;
                case State::Protocol:
                    if (is_protocol_suffix()) {
                        LV_TRY(compute_protocol_matches_special_scheme());
                        State next = State::Pathname;
                        size_t skip = 1;
                        if (next_is_authority_slashes()) {
                            next = State::Authority;
                            skip = 3;
                        } else if (m_protocol_matches_special_scheme) {
                            next = State::Authority;
                        }
                        change_state(next, skip);
                    }
                    break;
                case State::Authority:
                    if (is_identity_terminator())
                        rewind_and_set(State::Username);
                    else if (is_pathname_start() || is_search_prefix() || is_hash_prefix())
                        rewind_and_set(State::Hostname);
                    break;
                case State::Username:
                    if (is_password_prefix())
                        change_state(State::Password, 1);
                    else if (is_identity_terminator())
                        change_state(State::Hostname, 1);
                    break;
                case State::Password:
                    if (is_identity_terminator())
                        change_state(State::Hostname, 1);
                    break;
                case State::Hostname:
                    if (is_ipv6_open())
                        ++m_ipv6_depth;
                    else if (is_ipv6_close())
                        --m_ipv6_depth;
                    else if (is_port_prefix() && m_ipv6_depth == 0)
                        change_state(State::Port, 1);
                    else if (is_pathname_start())
                        change_state(State::Pathname, 0);
                    else if (is_search_prefix())
                        change_state(State::Search, 1);
                    else if (is_hash_prefix())
                        change_state(State::Hash, 1);
                    break;
                case State::Port:
                    if (is_pathname_start())
                        change_state(State::Pathname, 0);
                    else if (is_search_prefix())
                        change_state(State::Search, 1);
                    else if (is_hash_prefix())
                        change_state(State::Hash, 1);
                    break;
                case State::Pathname:
                    if (is_search_prefix())
                        change_state(State::Search, 1);
                    else if (is_hash_prefix())
                        change_state(State::Hash, 1);
                    break;
                case State::Search:
                    if (is_hash_prefix())
                        change_state(State::Hash, 1);
                    break;
                case State::Hash:
                case State::Done:
                    break;
            }
            m_token_index += m_token_increment;
        }
        if (m_result.hostname && !m_result.port)
            m_result.port = "";
        return std::move(m_result);
    }

  private:
    std::optional<std::string>* field(State state) {
        switch (state) {
            case State::Protocol:
                return &m_result.protocol;
            case State::Username:
                return &m_result.username;
            case State::Password:
                return &m_result.password;
            case State::Hostname:
                return &m_result.hostname;
            case State::Port:
                return &m_result.port;
            case State::Pathname:
                return &m_result.pathname;
            case State::Search:
                return &m_result.search;
            case State::Hash:
                return &m_result.hash;
            default:
                return nullptr;
        }
    }

    static int rank(State s) { return static_cast<int>(s); }

    void change_state(State next, size_t skip) {
        if (auto* f = field(m_state))
            *f = component_text();
        if (m_state != State::Init && next != State::Done) {
            const bool before_hostname = m_state == State::Protocol ||
                                         m_state == State::Authority ||
                                         m_state == State::Username || m_state == State::Password;
            if (before_hostname &&
                (next == State::Port || next == State::Pathname || next == State::Search ||
                 next == State::Hash) &&
                !m_result.hostname) {
                m_result.hostname = "";
            }
            if (rank(m_state) <= rank(State::Port) &&
                (next == State::Search || next == State::Hash) && !m_result.pathname) {
                m_result.pathname = m_protocol_matches_special_scheme ? "/" : "";
            }
            if (rank(m_state) <= rank(State::Pathname) && next == State::Hash && !m_result.search) {
                m_result.search = "";
            }
        }
        m_state = next;
        m_token_index += skip;
        m_component_start = m_token_index;
        m_token_increment = 0;
    }

    void rewind() {
        m_token_index = m_component_start;
        m_token_increment = 0;
    }
    void rewind_and_set(State state) {
        rewind();
        m_state = state;
    }

    const Token& safe_token(size_t index) const {
        return index < m_tokens.size() ? m_tokens[index] : m_tokens.back();
    }
    bool is_non_special_pattern_char(size_t index, char32_t value) const {
        const Token& token = safe_token(index);
        if (token.value.size() != 1 || token.value.front() != value)
            return false;
        return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
               token.type == TokenType::InvalidChar;
    }
    bool is_protocol_suffix() const { return is_non_special_pattern_char(m_token_index, ':'); }
    bool next_is_authority_slashes() const {
        return is_non_special_pattern_char(m_token_index + 1, '/') &&
               is_non_special_pattern_char(m_token_index + 2, '/');
    }
    bool is_identity_terminator() const { return is_non_special_pattern_char(m_token_index, '@'); }
    bool is_password_prefix() const { return is_non_special_pattern_char(m_token_index, ':'); }
    bool is_port_prefix() const { return is_non_special_pattern_char(m_token_index, ':'); }
    bool is_pathname_start() const { return is_non_special_pattern_char(m_token_index, '/'); }
    bool is_search_prefix() const {
        if (is_non_special_pattern_char(m_token_index, '?'))
            return true;
        const Token& token = m_tokens[m_token_index];
        if (token.value != U"?")
            return false;
        if (m_token_index == 0)
            return true;
        const TokenType previous = safe_token(m_token_index - 1).type;
        return !(previous == TokenType::Name || previous == TokenType::Regexp ||
                 previous == TokenType::Close || previous == TokenType::Asterisk);
    }
    bool is_hash_prefix() const { return is_non_special_pattern_char(m_token_index, '#'); }
    bool is_group_open() const { return m_tokens[m_token_index].type == TokenType::Open; }
    bool is_group_close() const { return m_tokens[m_token_index].type == TokenType::Close; }
    bool is_ipv6_open() const { return is_non_special_pattern_char(m_token_index, '['); }
    bool is_ipv6_close() const { return is_non_special_pattern_char(m_token_index, ']'); }

    std::string component_text() const {
        const size_t end = m_tokens[m_token_index].index;
        const size_t start = safe_token(m_component_start).index;
        return u32_to_utf8(std::u32string_view(m_input).substr(start, end - start));
    }

    Result<void> compute_protocol_matches_special_scheme() {
        const Encoder encoder = canonicalize_protocol;
        LV_TRY_ASSIGN(auto component, compile_component(component_text(), encoder, Options{}));
        m_protocol_matches_special_scheme = matches_special_scheme(component);
        return {};
    }

    std::u32string m_input;
    std::vector<Token> m_tokens;
    UrlPatternInit m_result;
    size_t m_component_start = 0, m_token_index = 0, m_token_increment = 1;
    size_t m_group_depth = 0, m_ipv6_depth = 0;
    bool m_protocol_matches_special_scheme = false;
    State m_state = State::Init;
};

// ---- Processing a URLPatternInit --------------------------------------------

enum class InitType : uint8_t { Pattern, Url };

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
    return input.size() >= 2 && (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// What becomes of the components `init` leaves out.
enum class Unset : uint8_t { StayAbsent, BecomeEmpty };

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
        const auto query = base->query();
        const auto fragment = base->fragment();
        if (!init.protocol)
            result.protocol = process_base_url_string(base->scheme(), type);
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
    const std::string protocol = result.protocol.value_or("");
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

Result<UrlPattern> UrlPattern::create(std::string_view pattern,
                                      std::optional<std::string_view> base_url,
                                      UrlPatternOptions options) {
    LV_TRY_ASSIGN(auto init, ConstructorStringParser(utf8_to_u32(pattern)).run());
    if (!base_url && !init.protocol)
        return type_error("a relative pattern needs a base URL");
    if (base_url)
        init.base_url = std::string(*base_url);
    return create(init, options);
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options) {
    LV_TRY_ASSIGN(auto processed, process_init(init, InitType::Pattern, Unset::StayAbsent));
    for (auto* part :
         {&processed.protocol, &processed.username, &processed.password, &processed.hostname,
          &processed.port, &processed.pathname, &processed.search, &processed.hash}) {
        if (!*part)
            *part = "*";
    }
    if (is_special_scheme(*processed.protocol) &&
        *processed.port == default_port(*processed.protocol)) {
        processed.port = "";
    }
    const Options plain{};
    const Options host_options{U".", U"", false};
    std::vector<Component> components;
    const auto add = [&](const std::string& input, const Encoder& encoder,
                         const Options& compile_options) -> Result<void> {
        LV_TRY_ASSIGN(auto component, compile_component(input, encoder, compile_options));
        components.push_back(std::move(component));
        return {};
    };
    LV_TRY(add(*processed.protocol, canonicalize_protocol, plain));
    LV_TRY(add(*processed.username, canonicalize_userinfo, plain));
    LV_TRY(add(*processed.password, canonicalize_userinfo, plain));
    const Encoder hostname_encoder =
        is_ipv6_pattern(*processed.hostname)
            ? Encoder(canonicalize_ipv6_hostname)
            : Encoder([](std::string_view v) { return canonicalize_hostname(v, true); });
    LV_TRY(add(*processed.hostname, hostname_encoder, host_options));
    LV_TRY(add(
        *processed.port, [](std::string_view v) { return canonicalize_port(v); }, plain));
    const Options compile_options{U"", U"", options.ignore_case};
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

Result<std::optional<UrlPatternResult>> UrlPattern::exec(
    const Input& input, std::optional<std::string_view> base_url) const {
    std::array<std::string, 8> values;
    if (const auto* init = std::get_if<UrlPatternInit>(&input)) {
        if (base_url)
            return type_error("a base URL goes with a URL text, not with parts");
        auto applied = process_init(*init, InitType::Url, Unset::BecomeEmpty);
        if (!applied)
            return std::optional<UrlPatternResult>();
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
    for (size_t k = 0; k < 8; ++k) {
        auto matched = m_components[k].regexp.exec(values[k]);
        if (!matched)
            return std::optional<UrlPatternResult>();
        captures[k] = std::move(*matched);
    }
    UrlPatternResult result;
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
