/*
 * Holds the ramped delay at its extremes: it clamps to the 32-bit limits, fades to 0 for a very
 * negative counter and is unchanged at counter 0.
 */
#include "calculator/speed_ramp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace keldravost {
namespace {

TEST(Ramp, HugeDelaysAndRampCountersClampInsteadOfOverflowing) {
    // Counter 28 multiplies the delay by about 221.4.
    EXPECT_EQ(rampedDelayMilliseconds(32767, 28), 7254824);  // the largest a real ramp asks
    EXPECT_EQ(rampedDelayMilliseconds(32767, 32767), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(rampedDelayMilliseconds(-32768, 32767), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(rampedDelayMilliseconds(3, -32768), 0);
    EXPECT_EQ(rampedDelayMilliseconds(-7, 0), -7);
}

}  // namespace
}  // namespace keldravost
