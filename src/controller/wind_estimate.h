#pragma once

#include <cstdint>

#include "calculator/coil_calculation.h"

namespace keldravost {

// How long winding these targets takes from home: the exact sum of the waits of a plain
// "H" then "S" wind, worked out by arithmetic over the ramps and the carriage's reversals (the
// tests compare it with the stepping loop run in virtual time).
std::int64_t estimateWindMilliseconds(const WindingTargets& targets);

}  // namespace keldravost
