#include "calculator/speed_ramp.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace keldravost {

std::int32_t rampedDelayMilliseconds(std::int16_t base_ms, std::int16_t ramp_steps_left) {
    if (ramp_steps_left == 0) {
        return base_ms;
    }
    const double exact = static_cast<double>(base_ms) *
                         std::exp(static_cast<double>(ramp_steps_left - 1) * 2.6 / 13.0);
    // Default rounding mode: to nearest, ties to even. Out-of-range values (a ramp counter far
    // beyond its usual 28) are clamped before the conversion, which would otherwise be undefined.
    const double rounded = std::nearbyint(exact);
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    constexpr double kMin = std::numeric_limits<std::int32_t>::min();
    if (std::isnan(rounded)) {
        return 0;
    }
    return static_cast<std::int32_t>(std::clamp(rounded, kMin, kMax));
}

}  // namespace keldravost
