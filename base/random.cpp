#include "base/random.h"

#include <cstdlib>

#include "base/os_calls.h"

namespace lv {

void random_bytes(std::span<uint8_t> out) {
    // Without a random source no safe identifier can be made.
    if (!os::fill_random(out))
        std::abort();
}

uint32_t random_u32() {
    uint8_t b[4];
    random_bytes(b);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

}  // namespace lv
