// The wind-time estimate on its own: the targets with no end, and the largest a calculation
// gives, answered by arithmetic (its sum against the stepping loop is held by the controller's
// tests, which have the loop).
#include "calculator/wind_estimate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace keldravost {
namespace {

TEST(WindEstimate, NoTurnTargetHasNoEnd) {
    EXPECT_EQ(estimateWindMilliseconds({17, 2, 1496, 0, 3}), 0);
    EXPECT_EQ(estimateWindMilliseconds({17, 2, 1496, -5, 3}), 0);
}

TEST(WindEstimate, AnswersForTheLargestCoilsAtOnceWithoutOverflow) {
    // Two thousand million turns on a layer of a few steps: millions of reversals.
    const std::int64_t ms = estimateWindMilliseconds({49, 0, 2, 2'000'000'000, 32767});
    EXPECT_GT(ms, 2'000'000'000LL * 48 * 32767);
    EXPECT_LT(ms, std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace keldravost
