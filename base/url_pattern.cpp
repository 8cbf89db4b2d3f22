#include "base/url_pattern.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <functional>

#include "base/percent_encoding.h"
#include "base/url.h"

namespace lv {
namespace {

// ---- Text helpers -----------------------------------------------------------

std::u32string to_u32(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        size_t length = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
        char32_t c = length == 1 ? b0 : length ? (b0 & (0x7F >> length)) : 0;
        bool valid = length > 0 && i + length <= bytes.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            valid = (b & 0xC0) == 0x80;
            c = (c << 6) | (b & 0x3F);
        }
        if (!valid) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(c);
        i += length;
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : text)
        append_utf8(out, c);
    return out;
}

std::unexpected<Error> type_error(std::string message) {
    return std::unexpected(Error{"invalid URL pattern: " + std::move(message)});
}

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

using Encoder = std::function<Result<std::string>(std::string_view)>;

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

// ---- Tokenizer --------------------------------------------------------------

enum class TokenType : uint8_t {
    Open,
    Close,
    Regexp,
    Name,
    Char,
    EscapedChar,
    OtherModifier,
    Asterisk,
    End,
    InvalidChar
};

struct Token {
    TokenType type;
    size_t index;
    std::u32string value;
};

enum class Policy : uint8_t { Strict, Lenient };

bool is_valid_name_code_point(char32_t c, bool first) {
    if (first) {
        return c == '$' || c == '_' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
    }
    return c == '$' || c == 0x200C || c == 0x200D ||
           u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

bool is_ascii(char32_t c) {
    return c < 0x80;
}

class Tokenizer {
  public:
    Tokenizer(const std::u32string& input, Policy policy) : m_input(input), m_policy(policy) {}

    Result<std::vector<Token>> run() {
        const size_t length = m_input.size();
        while (m_index < length) {
            m_next = m_index + 1;
            const char32_t c = m_input[m_index];
            if (c == '*') {
                add_default(TokenType::Asterisk);
                continue;
            }
            if (c == '+' || c == '?') {
                add_default(TokenType::OtherModifier);
                continue;
            }
            if (c == '\\') {
                if (m_index == length - 1) {
                    if (auto r = error(m_next, m_index); !r)
                        return std::unexpected(r.error());
                    continue;
                }
                const size_t escaped = m_next;
                m_next = escaped + 1;
                add(TokenType::EscapedChar, m_next, escaped, m_next - escaped);
                continue;
            }
            if (c == '{') {
                add_default(TokenType::Open);
                continue;
            }
            if (c == '}') {
                add_default(TokenType::Close);
                continue;
            }
            if (c == ':') {
                size_t position = m_next;
                const size_t start = position;
                while (position < length &&
                       is_valid_name_code_point(m_input[position], position == start)) {
                    ++position;
                }
                if (position <= start) {
                    if (auto r = error(start, m_index); !r)
                        return std::unexpected(r.error());
                    continue;
                }
                add(TokenType::Name, position, start, position - start);
                continue;
            }
            if (c == '(') {
                auto r = regexp();
                if (!r)
                    return std::unexpected(r.error());
                continue;
            }
            add_default(TokenType::Char);
        }
        add(TokenType::End, m_index, m_index, 0);
        return std::move(m_tokens);
    }

  private:
    void add(TokenType type, size_t next, size_t value_start, size_t value_length) {
        m_tokens.push_back({type, m_index, m_input.substr(value_start, value_length)});
        m_index = next;
    }
    void add_default(TokenType type) { add(type, m_next, m_index, m_next - m_index); }

    Result<void> error(size_t next, size_t value_start) {
        if (m_policy == Policy::Strict)
            return type_error("invalid pattern syntax");
        add(TokenType::InvalidChar, next, value_start, next - value_start);
        return {};
    }

    Result<void> regexp() {
        const size_t length = m_input.size();
        size_t depth = 1;
        size_t position = m_next;
        const size_t start = position;
        bool failed = false;
        while (position < length) {
            char32_t c = m_input[position];
            size_t next = position + 1;
            if (!is_ascii(c) || (position == start && c == '?')) {
                failed = true;
                break;
            }
            if (c == '\\') {
                if (position == length - 1 || !is_ascii(m_input[next])) {
                    failed = true;
                    break;
                }
                position = next + 1;
                continue;
            }
            if (c == ')') {
                if (--depth == 0) {
                    position = next;
                    break;
                }
            } else if (c == '(') {
                ++depth;
                if (position == length - 1 || m_input[next] != '?') {
                    failed = true;
                    break;
                }
            }
            position = next;
        }
        if (failed || depth != 0 || position - start - 1 == 0) {
            return error(start, m_index);
        }
        add(TokenType::Regexp, position, start, position - start - 1);
        return {};
    }

    const std::u32string& m_input;
    Policy m_policy;
    size_t m_index = 0, m_next = 0;
    std::vector<Token> m_tokens;
};

Result<std::vector<Token>> tokenize(const std::u32string& input, Policy policy) {
    return Tokenizer(input, policy).run();
}

// ---- Pattern parser ---------------------------------------------------------

enum class PartType : uint8_t { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier : uint8_t { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
    PartType type;
    std::u32string value;
    Modifier modifier = Modifier::None;
    std::u32string name, prefix, suffix;
};

struct Options {
    std::u32string delimiter;  // "" or one code point
    std::u32string prefix;
    bool ignore_case = false;
};

const std::u32string kFullWildcard = U".*";

std::u32string escape_regexp(std::u32string_view text) {
    static constexpr std::u32string_view special = U".+*?^${}()[]|/\\";
    std::u32string out;
    for (const char32_t c : text) {
        if (special.find(c) != std::u32string_view::npos)
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::u32string escape_pattern(std::u32string_view text) {
    static constexpr std::u32string_view special = U"+*?:{}()\\";
    std::u32string out;
    for (const char32_t c : text) {
        if (special.find(c) != std::u32string_view::npos)
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::u32string segment_wildcard(const Options& options) {
    return U"[^" + escape_regexp(options.delimiter) + U"]+?";
}

std::u32string modifier_text(Modifier m) {
    switch (m) {
        case Modifier::ZeroOrMore:
            return U"*";
        case Modifier::Optional:
            return U"?";
        case Modifier::OneOrMore:
            return U"+";
        case Modifier::None:
            break;
    }
    return U"";
}

class PatternParser {
  public:
    PatternParser(std::vector<Token> tokens, const Options& options, const Encoder& encode)
        : m_tokens(std::move(tokens)),
          m_options(options),
          m_encode(encode),
          m_segment_wildcard(segment_wildcard(options)) {}

    Result<std::vector<Part>> run() {
        while (m_index < m_tokens.size()) {
            const Token* char_token = try_consume(TokenType::Char);
            const Token* name_token = try_consume(TokenType::Name);
            const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
            if (name_token || regexp_or_wildcard) {
                std::u32string prefix = char_token ? char_token->value : U"";
                if (!prefix.empty() && prefix != m_options.prefix) {
                    m_pending += prefix;
                    prefix.clear();
                }
                if (auto r = flush_pending(); !r)
                    return std::unexpected(r.error());
                const Token* modifier = try_consume_modifier();
                if (auto r = add_part(prefix, name_token, regexp_or_wildcard, U"", modifier); !r)
                    return std::unexpected(r.error());
                continue;
            }
            const Token* fixed = char_token ? char_token : try_consume(TokenType::EscapedChar);
            if (fixed) {
                m_pending += fixed->value;
                continue;
            }
            if (try_consume(TokenType::Open)) {
                const std::u32string prefix = consume_text();
                const Token* name = try_consume(TokenType::Name);
                const Token* regexp = try_consume_regexp_or_wildcard(name);
                const std::u32string suffix = consume_text();
                if (!try_consume(TokenType::Close))
                    return type_error("missing '}'");
                const Token* modifier = try_consume_modifier();
                if (auto r = add_part(prefix, name, regexp, suffix, modifier); !r)
                    return std::unexpected(r.error());
                continue;
            }
            if (auto r = flush_pending(); !r)
                return std::unexpected(r.error());
            if (!try_consume(TokenType::End))
                return type_error("unexpected token");
        }
        return std::move(m_parts);
    }

  private:
    const Token* try_consume(TokenType type) {
        if (m_index >= m_tokens.size() || m_tokens[m_index].type != type)
            return nullptr;
        return &m_tokens[m_index++];
    }
    const Token* try_consume_modifier() {
        if (const Token* t = try_consume(TokenType::OtherModifier))
            return t;
        return try_consume(TokenType::Asterisk);
    }
    const Token* try_consume_regexp_or_wildcard(const Token* name) {
        const Token* token = try_consume(TokenType::Regexp);
        if (!name && !token)
            token = try_consume(TokenType::Asterisk);
        return token;
    }
    std::u32string consume_text() {
        std::u32string result;
        for (;;) {
            const Token* t = try_consume(TokenType::Char);
            if (!t)
                t = try_consume(TokenType::EscapedChar);
            if (!t)
                return result;
            result += t->value;
        }
    }

    Result<std::u32string> encode(const std::u32string& text) {
        auto encoded = m_encode(to_utf8(text));
        if (!encoded)
            return std::unexpected(encoded.error());
        return to_u32(*encoded);
    }

    Result<void> flush_pending() {
        if (m_pending.empty())
            return {};
        auto encoded = encode(m_pending);
        if (!encoded)
            return std::unexpected(encoded.error());
        m_pending.clear();
        m_parts.push_back({PartType::FixedText, std::move(*encoded), Modifier::None, {}, {}, {}});
        return {};
    }

    Result<void> add_part(const std::u32string& prefix, const Token* name_token,
                          const Token* regexp_or_wildcard, const std::u32string& suffix,
                          const Token* modifier_token) {
        Modifier modifier = Modifier::None;
        if (modifier_token) {
            const char32_t m = modifier_token->value.front();
            modifier = m == '?'   ? Modifier::Optional
                       : m == '*' ? Modifier::ZeroOrMore
                                  : Modifier::OneOrMore;
        }
        if (!name_token && !regexp_or_wildcard && modifier == Modifier::None) {
            m_pending += prefix;
            return {};
        }
        if (auto r = flush_pending(); !r)
            return r;
        if (!name_token && !regexp_or_wildcard) {
            if (prefix.empty())
                return {};
            auto encoded = encode(prefix);
            if (!encoded)
                return std::unexpected(encoded.error());
            m_parts.push_back({PartType::FixedText, std::move(*encoded), modifier, {}, {}, {}});
            return {};
        }
        std::u32string regexp_value;
        if (!regexp_or_wildcard)
            regexp_value = m_segment_wildcard;
        else if (regexp_or_wildcard->type == TokenType::Asterisk)
            regexp_value = kFullWildcard;
        else
            regexp_value = regexp_or_wildcard->value;
        PartType type = PartType::Regexp;
        if (regexp_value == m_segment_wildcard) {
            type = PartType::SegmentWildcard;
            regexp_value.clear();
        } else if (regexp_value == kFullWildcard) {
            type = PartType::FullWildcard;
            regexp_value.clear();
        }
        std::u32string name;
        if (name_token) {
            name = name_token->value;
        } else {
            const std::string number = std::to_string(m_next_numeric_name++);
            name.assign(number.begin(), number.end());
        }
        for (const auto& part : m_parts) {
            if (part.name == name)
                return type_error("duplicate group name");
        }
        auto encoded_prefix = encode(prefix);
        if (!encoded_prefix)
            return std::unexpected(encoded_prefix.error());
        auto encoded_suffix = encode(suffix);
        if (!encoded_suffix)
            return std::unexpected(encoded_suffix.error());
        m_parts.push_back({type, std::move(regexp_value), modifier, std::move(name),
                           std::move(*encoded_prefix), std::move(*encoded_suffix)});
        return {};
    }

    std::vector<Token> m_tokens;
    const Options& m_options;
    const Encoder& m_encode;
    std::u32string m_segment_wildcard;
    std::vector<Part> m_parts;
    std::u32string m_pending;
    size_t m_index = 0;
    size_t m_next_numeric_name = 0;
};

Result<std::vector<Part>> parse_pattern(const std::u32string& input, const Options& options,
                                        const Encoder& encode) {
    auto tokens = tokenize(input, Policy::Strict);
    if (!tokens)
        return std::unexpected(tokens.error());
    return PatternParser(std::move(*tokens), options, encode).run();
}

// ---- Regular expression and pattern text of a part list ---------------------

std::u32string regular_expression(const std::vector<Part>& parts, const Options& options,
                                  std::vector<std::string>& names) {
    std::u32string result = U"^";
    for (const auto& part : parts) {
        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None)
                result += escape_regexp(part.value);
            else
                result += U"(?:" + escape_regexp(part.value) + U")" + modifier_text(part.modifier);
            continue;
        }
        names.push_back(to_utf8(part.name));
        std::u32string value = part.value;
        if (part.type == PartType::SegmentWildcard)
            value = segment_wildcard(options);
        else if (part.type == PartType::FullWildcard)
            value = kFullWildcard;
        const bool single = part.modifier == Modifier::None || part.modifier == Modifier::Optional;
        if (part.prefix.empty() && part.suffix.empty()) {
            if (single)
                result += U"(" + value + U")" + modifier_text(part.modifier);
            else
                result += U"((?:" + value + U")" + modifier_text(part.modifier) + U")";
            continue;
        }
        if (single) {
            result += U"(?:" + escape_regexp(part.prefix) + U"(" + value + U")" +
                      escape_regexp(part.suffix) + U")" + modifier_text(part.modifier);
            continue;
        }
        result += U"(?:" + escape_regexp(part.prefix) + U"((?:" + value + U")(?:" +
                  escape_regexp(part.suffix) + escape_regexp(part.prefix) + U"(?:" + value +
                  U"))*)" + escape_regexp(part.suffix) + U")";
        if (part.modifier == Modifier::ZeroOrMore)
            result += U"?";
    }
    result += U"$";
    return result;
}

bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}

std::u32string pattern_text(const std::vector<Part>& parts, const Options& options) {
    std::u32string result;
    for (size_t index = 0; index < parts.size(); ++index) {
        const Part& part = parts[index];
        const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
        const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None) {
                result += escape_pattern(part.value);
                continue;
            }
            result += U"{" + escape_pattern(part.value) + U"}" + modifier_text(part.modifier);
            continue;
        }
        const bool custom_name = !is_ascii_digit(part.name.front());
        bool needs_grouping =
            !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
        if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
            part.modifier == Modifier::None && next && next->prefix.empty() &&
            next->suffix.empty()) {
            if (next->type == PartType::FixedText) {
                needs_grouping =
                    !next->value.empty() && is_valid_name_code_point(next->value.front(), false);
            } else {
                needs_grouping = is_ascii_digit(next->name.front());
            }
        }
        if (!needs_grouping && part.prefix.empty() && previous &&
            previous->type == PartType::FixedText && !previous->value.empty() &&
            !options.prefix.empty() && previous->value.back() == options.prefix.front()) {
            needs_grouping = true;
        }
        if (needs_grouping)
            result += U"{";
        result += escape_pattern(part.prefix);
        if (custom_name)
            result += U":" + part.name;
        if (part.type == PartType::Regexp) {
            result += U"(" + part.value + U")";
        } else if (part.type == PartType::SegmentWildcard && !custom_name) {
            result += U"(" + segment_wildcard(options) + U")";
        } else if (part.type == PartType::FullWildcard) {
            if (!custom_name &&
                (!previous || previous->type == PartType::FixedText ||
                 previous->modifier != Modifier::None || needs_grouping || !part.prefix.empty())) {
                result += U"*";
            } else {
                result += U"(" + kFullWildcard + U")";
            }
        }
        if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
            is_valid_name_code_point(part.suffix.front(), false)) {
            result += U"\\";
        }
        result += escape_pattern(part.suffix);
        if (needs_grouping)
            result += U"}";
        result += modifier_text(part.modifier);
    }
    return result;
}

Result<UrlPattern::Component> compile_component(std::string_view input, const Encoder& encode,
                                                const Options& options) {
    auto parts = parse_pattern(to_u32(input), options, encode);
    if (!parts)
        return std::unexpected(parts.error());
    std::vector<std::string> names;
    const std::u32string regexp_text = regular_expression(*parts, options, names);
    auto regexp =
        Regexp::compile(to_utf8(regexp_text),
                        options.ignore_case ? Regexp::Case::Insensitive : Regexp::Case::Sensitive);
    if (!regexp)
        return type_error(regexp.error().message);
    const bool has_regexp_groups = std::any_of(
        parts->begin(), parts->end(), [](const Part& p) { return p.type == PartType::Regexp; });
    return UrlPattern::Component{to_utf8(pattern_text(*parts, options)), std::move(*regexp),
                                 std::move(names), has_regexp_groups};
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
        auto tokens = tokenize(m_input, Policy::Lenient);
        if (!tokens)
            return std::unexpected(tokens.error());
        m_tokens = std::move(*tokens);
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
                        if (auto r = compute_protocol_matches_special_scheme(); !r)
                            return std::unexpected(r.error());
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
        return to_utf8(std::u32string_view(m_input).substr(start, end - start));
    }

    Result<void> compute_protocol_matches_special_scheme() {
        const Encoder encoder = canonicalize_protocol;
        auto component = compile_component(component_text(), encoder, Options{});
        if (!component)
            return std::unexpected(component.error());
        m_protocol_matches_special_scheme = matches_special_scheme(*component);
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
    return to_utf8(escape_pattern(to_u32(input)));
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

Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type,
                                    bool defaults_empty) {
    UrlPatternInit result;
    if (defaults_empty) {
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
            auto canonical = canonicalize_protocol(stripped);
            if (!canonical)
                return std::unexpected(canonical.error());
            result.protocol = *canonical;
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
            auto canonical = canonicalize_hostname(*init.hostname, special_or_empty);
            if (!canonical)
                return std::unexpected(canonical.error());
            result.hostname = *canonical;
        }
    }
    if (init.port) {
        if (type == InitType::Pattern) {
            result.port = *init.port;
        } else {
            auto canonical = canonicalize_port(*init.port, protocol);
            if (!canonical)
                return std::unexpected(canonical.error());
            result.port = *canonical;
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
            auto canonical = special_or_empty ? canonicalize_pathname(pathname)
                                              : canonicalize_opaque_pathname(pathname);
            if (!canonical)
                return std::unexpected(canonical.error());
            result.pathname = *canonical;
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
    auto init = ConstructorStringParser(to_u32(pattern)).run();
    if (!init)
        return std::unexpected(init.error());
    if (!base_url && !init->protocol)
        return type_error("a relative pattern needs a base URL");
    if (base_url)
        init->base_url = std::string(*base_url);
    return create(*init, options);
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options) {
    auto processed = process_init(init, InitType::Pattern, false);
    if (!processed)
        return std::unexpected(processed.error());
    for (auto* part :
         {&processed->protocol, &processed->username, &processed->password, &processed->hostname,
          &processed->port, &processed->pathname, &processed->search, &processed->hash}) {
        if (!*part)
            *part = "*";
    }
    if (is_special_scheme(*processed->protocol) &&
        *processed->port == default_port(*processed->protocol)) {
        processed->port = "";
    }
    const Options plain{};
    const Options host_options{U".", U"", false};
    std::vector<Component> components;
    const auto add = [&](const std::string& input, const Encoder& encoder,
                         const Options& compile_options) -> Result<void> {
        auto component = compile_component(input, encoder, compile_options);
        if (!component)
            return std::unexpected(component.error());
        components.push_back(std::move(*component));
        return {};
    };
    if (auto r = add(*processed->protocol, canonicalize_protocol, plain); !r)
        return std::unexpected(r.error());
    if (auto r = add(*processed->username, canonicalize_userinfo, plain); !r)
        return std::unexpected(r.error());
    if (auto r = add(*processed->password, canonicalize_userinfo, plain); !r)
        return std::unexpected(r.error());
    const Encoder hostname_encoder =
        is_ipv6_pattern(*processed->hostname)
            ? Encoder(canonicalize_ipv6_hostname)
            : Encoder([](std::string_view v) { return canonicalize_hostname(v, true); });
    if (auto r = add(*processed->hostname, hostname_encoder, host_options); !r)
        return std::unexpected(r.error());
    if (auto r = add(
            *processed->port, [](std::string_view v) { return canonicalize_port(v); }, plain);
        !r) {
        return std::unexpected(r.error());
    }
    const Options compile_options{U"", U"", options.ignore_case};
    if (matches_special_scheme(components[0])) {
        const Options path_options{U"/", U"/", options.ignore_case};
        if (auto r = add(*processed->pathname, canonicalize_pathname, path_options); !r)
            return std::unexpected(r.error());
    } else if (auto r = add(*processed->pathname, canonicalize_opaque_pathname, compile_options);
               !r) {
        return std::unexpected(r.error());
    }
    if (auto r = add(*processed->search, canonicalize_search, compile_options); !r)
        return std::unexpected(r.error());
    if (auto r = add(*processed->hash, canonicalize_hash, compile_options); !r)
        return std::unexpected(r.error());
    return UrlPattern(std::move(components));
}

Result<std::optional<UrlPatternResult>> UrlPattern::exec(
    const Input& input, std::optional<std::string_view> base_url) const {
    std::array<std::string, 8> values;
    if (const auto* init = std::get_if<UrlPatternInit>(&input)) {
        if (base_url)
            return type_error("a base URL goes with a URL text, not with parts");
        auto applied = process_init(*init, InitType::Url, true);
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
    auto result = exec(input, base_url);
    if (!result)
        return std::unexpected(result.error());
    return result->has_value();
}

bool UrlPattern::has_regexp_groups() const {
    return std::any_of(m_components.begin(), m_components.end(),
                       [](const Component& c) { return c.has_regexp_groups; });
}

}  // namespace lv
