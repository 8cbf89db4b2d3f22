#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "bridge/commands/window_values.h"

namespace lv::bridge {

// The progress bar a `set_progress_bar` state leaves on the launcher, given
// the bar shown now (nothing: no bar). Status "none" removes the bar; any
// other status shows it at `progress` percent, or where it was when the state
// names no progress ("indeterminate" has no better form on a launcher). A
// state with a progress and no status shows the bar as "normal" does; one
// with neither changes nothing.
std::optional<double> launcher_progress(const ProgressState& state, std::optional<double> now);

// The count a badge label shows. Docks show counts only, so a label that is a
// whole number shows as that count; an empty label, or one that is no count,
// shows no badge.
std::optional<int64_t> badge_count_of_label(std::string_view label);

}  // namespace lv::bridge
