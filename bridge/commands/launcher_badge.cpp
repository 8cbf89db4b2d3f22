/*
 * Turns a page's progress state and badge label into the values a launcher entry shows, without
 * keeping state.
 */
#include "bridge/commands/launcher_badge.h"

#include <algorithm>
#include <charconv>

namespace lv::bridge {

std::optional<double> launcher_progress(const ProgressState& state, std::optional<double> now) {
    if (state.status == "none")
        return std::nullopt;
    if (!state.status && !state.progress)
        return now;
    // The cap comes before the division, so 40 gives 0.4 and 250 gives 1.0.
    if (state.progress)
        return static_cast<double>(std::min<uint64_t>(*state.progress, 100)) / 100.0;
    return now.value_or(0.0);
}

std::optional<int64_t> badge_count_of_label(std::string_view label) {
    int64_t count = 0;
    const auto* end = label.data() + label.size();
    const auto [ptr, ec] = std::from_chars(label.data(), end, count);
    // Parsing must use up the whole label: "12a" stops at "a" and shows no badge.
    if (label.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return count;
}

}  // namespace lv::bridge
