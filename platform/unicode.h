#pragma once

namespace lv::platform {

// Whether the toolkit's Unicode tables count `c` as a letter or a number
// (decimal, letter-like or other).
bool is_alphanumeric(char32_t c);

}  // namespace lv::platform
