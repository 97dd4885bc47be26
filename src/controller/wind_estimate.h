#pragma once

#include <cstdint>

#include "calculator/coil_calculation.h"

namespace keldravost {

// How long winding these targets takes from home: the exact sum of the waits of a plain
// "H" then "S" wind, worked out by winding it in virtual time on a port connected to nothing.
std::int64_t estimateWindMilliseconds(const WindingTargets& targets);

}  // namespace keldravost
