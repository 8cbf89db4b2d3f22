#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace lv {

// Standard base64 of RFC 4648 ("+" and "/", "=" padding), bytes held in
// std::string.
std::string base64_encode(std::string_view bytes);

// Strict decoding: padding is required, nothing but the alphabet before it,
// nothing after it, and the unused bits of the last symbol must be zero. The
// first problem found, in text order, is reported as one of:
//   "Invalid symbol B, offset I."       a byte outside the alphabet, or an "="
//                                       that something other than "=" follows
//   "Invalid input length: N"           N symbols before the padding, a count
//                                       no padding can complete (N % 4 == 1)
//   "Invalid padding"                   too few or too many "="
//   "Invalid last symbol B, offset I."  the last symbol carries set bits that
//                                       no output byte holds
// B is the byte value in decimal, I its offset in the text.
Result<std::string> base64_decode(std::string_view text);

}  // namespace lv
