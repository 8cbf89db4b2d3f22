#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace lv {

void random_bytes(std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Without a random source no safe identifier can be made.
            std::abort();
        }
        done += static_cast<size_t>(n);
    }
}

uint32_t random_u32() {
    uint8_t b[4];
    random_bytes(b);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

}  // namespace lv
