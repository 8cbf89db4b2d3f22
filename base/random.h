#pragma once

#include <cstdint>
#include <span>

namespace lv {

// Bytes from the operating system's random source.
void random_bytes(std::span<uint8_t> out);
uint32_t random_u32();

}  // namespace lv
