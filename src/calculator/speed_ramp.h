#pragma once

#include <cstdint>

namespace keldravost {

// The speed ramp's wait for a base delay with ramp_steps_left steps of the ramp still to go:
// base_ms * e^((ramp_steps_left - 1) * 0.2), rounded to the nearest integer with ties to even,
// clamped to the 32-bit range; base_ms itself once the ramp is over (ramp_steps_left 0).
std::int32_t rampedDelayMilliseconds(std::int16_t base_ms, std::int16_t ramp_steps_left);

}  // namespace keldravost
