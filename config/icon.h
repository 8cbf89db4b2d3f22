#pragma once

#include <optional>

#include "platform/types.h"

namespace lv::config {

// The default window icon: 32 by 32 straight-alpha RGBA, decoded from
// icons/32x32.png when the program was built. Windows and the tray use it.
platform::ImageView default_window_icon();

}  // namespace lv::config
