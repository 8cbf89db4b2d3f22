#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lv {

// Z85 (ZeroMQ RFC 32): 4 bytes become 5 printable characters. The input
// length must be a multiple of 4 (encode) or 5 (decode); otherwise nothing.
std::optional<std::string> z85_encode(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> z85_decode(std::string_view text);

}  // namespace lv
