/*
 * Checks the two conversions behind a launcher badge: a progress state and the bar shown now give
 * the next bar, and a text label gives a count or nothing. Both tests run tables of cases through
 * free functions and keep no state between cases.
 */
#include <gtest/gtest.h>

#include "bridge/commands/launcher_badge.h"

namespace lv::bridge {
namespace {

// Progress is a percentage and the bar a fraction, so 40 gives 0.4, and 1000 is held at 1.0.
// `none` hides the bar even when a progress comes with it. A state without a progress keeps the
// bar shown now, as `paused` does with 0.7, but `indeterminate` with no bar showing starts one at
// 0.0.
TEST(LauncherBadge, ProgressStatesGiveTheBarDocksShow) {
    const std::optional<double> hidden;
    const struct {
        ProgressState state;
        std::optional<double> now;
        std::optional<double> bar;
    } cases[] = {
        {{"normal", 40}, hidden, 0.4},
        {{"none", 40}, 0.7, hidden},
        {{"paused", std::nullopt}, 0.7, 0.7},
        {{"error", 100}, hidden, 1.0},
        {{"indeterminate", std::nullopt}, hidden, 0.0},
        {{"normal", 1000}, hidden, 1.0},
        {{std::nullopt, 25}, hidden, 0.25},
        {{std::nullopt, std::nullopt}, 0.3, 0.3},
        {{std::nullopt, std::nullopt}, hidden, hidden},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(launcher_progress(c.state, c.now), c.bar)
            << c.state.status.value_or("(no status)") << " "
            << (c.state.progress ? std::to_string(*c.state.progress) : "(no progress)");
    }
}

// The whole label must be the number: a leading space, trailing words or a fraction give no count.
// The twenty nines exceed the int64_t range and also give none, not a clamped value.
TEST(LauncherBadge, OnlyLabelsThatAreWholeNumbersShowAsACount) {
    const struct {
        const char* label;
        std::optional<int64_t> count;
    } cases[] = {
        {"7", 7},
        {"0", 0},
        {"-2", -2},
        {"", std::nullopt},
        {"new", std::nullopt},
        {"7 new", std::nullopt},
        {"1.5", std::nullopt},
        {" 3", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(badge_count_of_label(c.label), c.count) << '"' << c.label << '"';
}

}  // namespace
}  // namespace lv::bridge
