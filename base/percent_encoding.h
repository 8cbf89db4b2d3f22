#pragma once

#include <string>
#include <string_view>

namespace lv {

// Decodes %XX sequences to bytes; a "%" not followed by two hex digits stays
// as it is.
std::string percent_decode(std::string_view input);

// Replaces every invalid UTF-8 sequence with U+FFFD, as a decoder that does not
// fail would.
std::string utf8_lossy(std::string_view bytes);

// percent_decode followed by utf8_lossy.
inline std::string percent_decode_utf8_lossy(std::string_view input) {
    return utf8_lossy(percent_decode(input));
}

bool is_valid_utf8(std::string_view bytes);

}  // namespace lv
