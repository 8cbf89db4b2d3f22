#pragma once

// The parts of URL patterns shared by the constructor string parser and the
// compiler of one component: tokens, compile options, encoders.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url_pattern.h"

namespace lv::url_pattern_internal {

inline std::unexpected<Error> type_error(std::string message) {
    return std::unexpected(Error{"invalid URL pattern: " + std::move(message)});
}

// Canonicalizes the fixed text of one component, as the URL parser would.
using Encoder = std::function<Result<std::string>(std::string_view)>;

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
Result<std::vector<Token>> tokenize(const std::u32string& input, Policy policy);

// `text` with the characters that mean something in pattern text escaped.
std::u32string escape_pattern(std::u32string_view text);

struct Options {
    std::u32string delimiter;  // "" or one code point
    std::u32string prefix;
    bool ignore_case = false;
};

// One component's pattern text compiled: its normalised pattern text, the
// regular expression and the group names.
Result<UrlPattern::Component> compile_component(std::string_view input, const Encoder& encode,
                                                const Options& options);

// Canonicalizes a protocol component's fixed text.
Result<std::string> canonicalize_protocol(std::string_view value);
// Whether a compiled protocol component matches a special scheme.
bool matches_special_scheme(const UrlPattern::Component& protocol);
// Splits a constructor string into the components of a pattern.
Result<UrlPatternInit> parse_constructor_string(std::string_view pattern);

}  // namespace lv::url_pattern_internal
