#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lv {

// One code point read from UTF-8 text: a byte that does not start a
// well-formed sequence (overlong, surrogate, above U+10FFFF, cut short)
// reads as U+FFFD of length 1, so decoding never stops and never loses sync.
struct Utf8CodePoint {
    char32_t value;
    size_t length;  // bytes consumed
};

// The length of the well-formed sequence at the start of `bytes` (no
// overlongs, no surrogates, nothing above U+10FFFF), or 0 when it is not one.
size_t utf8_sequence_length(std::string_view bytes);

// For an ill-formed start of `bytes`: the length of its maximal subpart,
// which becomes one U+FFFD where text is decoded the WHATWG way.
size_t utf8_maximal_subpart(std::string_view bytes);

// The code point at the start of `bytes`, which must not be empty.
Utf8CodePoint decode_utf8(std::string_view bytes);

// The whole text as code points, decoded as above.
std::u32string utf8_to_u32(std::string_view bytes);

void append_utf8(std::string& out, char32_t c);

std::string u32_to_utf8(std::u32string_view text);

}  // namespace lv
