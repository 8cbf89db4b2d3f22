/*
 * Hands out the icon pixels embedded in the program as an image view.
 */
#include "config/icon.h"

#include <cstdint>

namespace lv::config {

namespace embedded {
extern const uint32_t icon_32_width;
extern const uint32_t icon_32_height;
// 32 * 32 pixels * 4 bytes = 4096.
extern const uint8_t icon_32[4096];
}  // namespace embedded

platform::ImageView default_window_icon() {
    return {std::span<const uint8_t>(embedded::icon_32), embedded::icon_32_width,
            embedded::icon_32_height};
}

}  // namespace lv::config
