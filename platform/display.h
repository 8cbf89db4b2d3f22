#pragma once

#include <optional>
#include <vector>

#include "base/error.h"
#include "platform/types.h"

namespace lv::platform {

// The screens and the pointer, in physical pixels. Main thread only.

std::vector<Monitor> available_monitors();
std::optional<Monitor> primary_monitor();
// The monitor whose area holds the point, or nothing.
std::optional<Monitor> monitor_from_point(double x, double y);

struct CursorPosition {
    double x = 0;
    double y = 0;
};
// Fails with "failed to get cursor position" when there is no pointer.
Result<CursorPosition> cursor_position();

// The theme the system asks applications for.
Theme system_theme();

}  // namespace lv::platform
