#pragma once

#include <gdk/gdk.h>

#include "base/error.h"

namespace lv::platform::gtk {

// Whether `display` (the default one when null) is a Wayland connection. A
// Wayland compositor does not let clients place their windows, read the
// pointer's position or move it; those requests answer as unsupported
// rather than pretend.
bool is_wayland(GdkDisplay* display = nullptr);

// The failure of an operation the display server does not allow.
inline Error unsupported_here() {
    return Error{"unsupported platform"};
}

}  // namespace lv::platform::gtk
