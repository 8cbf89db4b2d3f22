#pragma once

#include <string>
#include <string_view>

namespace lv {

// ASCII-only helpers for protocol text (URLs, headers, accelerators), where
// the locale must not change the result.

// The value of a hexadecimal digit, or -1 when `c` is not one.
int hex_digit_value(char c);

inline bool is_hex_digit(char c) {
    return hex_digit_value(c) >= 0;
}

inline char to_ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// `s` without the leading / trailing characters found in `chars`.
std::string_view trim_start(std::string_view s, std::string_view chars);
std::string_view trim_end(std::string_view s, std::string_view chars);

inline std::string_view trim(std::string_view s, std::string_view chars) {
    return trim_end(trim_start(s, chars), chars);
}

}  // namespace lv
