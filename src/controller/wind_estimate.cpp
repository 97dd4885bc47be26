/*
 * Returns zero milliseconds for whatever winding targets it is given.
 */
#include "controller/wind_estimate.h"

namespace keldravost {
std::int64_t estimateWindMilliseconds(const WindingTargets&) { return 0; }
}  // namespace keldravost
