#include "base/rate_limit.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

using namespace std::chrono_literals;

TEST(RateLimit, AllowsTheLimitInAnySlidingWindowAndCountsOnlyWhatItAllowed) {
    RateLimit limit(3, 10s);
    const RateLimit::Clock::time_point t0{};
    EXPECT_TRUE(limit.allow(t0));
    EXPECT_TRUE(limit.allow(t0 + 1s));
    EXPECT_TRUE(limit.allow(t0 + 2s));
    // Refused events do not push the window further out.
    for (auto t : {t0 + 3s, t0 + 5s, t0 + 9999ms})
        EXPECT_FALSE(limit.allow(t));
    EXPECT_TRUE(limit.allow(t0 + 10s));  // the first has left the window
    EXPECT_FALSE(limit.allow(t0 + 10500ms));
    EXPECT_TRUE(limit.allow(t0 + 11s));
    EXPECT_TRUE(limit.allow(t0 + 12s));
    EXPECT_FALSE(limit.allow(t0 + 12s));
    EXPECT_TRUE(limit.allow(t0 + 60s));
}

}  // namespace
}  // namespace lv
