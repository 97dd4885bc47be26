#pragma once

#include <cstdint>

#include "calculator/coil_calculation.h"

namespace keldravost {

// How long winding these targets takes from home: the exact sum of the waits of a plain
// "H" then "S" wind, worked out by arithmetic over the ramps and the carriage's reversals (the
// tests compare it with the stepping loop run in virtual time).
std::int64_t estimateWindMilliseconds(const WindingTargets& targets);

// What the rest of a soft start adds to a wind's time over the base delay: the extra of the ramp's
// last ramp_steps_left waits (a fresh start has the ramp's full length left). A restart after a
// pause ("C", or "S" again) is not part of the plain wind the estimate above sums, so the time
// left of a paused or restarted wind adds it.
std::int64_t softStartExtraMilliseconds(std::int16_t base_ms, std::int16_t ramp_steps_left);

}  // namespace keldravost
