#pragma once

#include <cstdint>

namespace keldravost::machine {

// Degrees per full step of either motor.
inline constexpr float STEPANGLE = 7.5F;

// Winder steps per revolution: 360 degrees over the 7.5-degree step of both motors.
inline constexpr std::int32_t STEPSPERREV = 48;

// Entries in one phase sequence of a motor (four coils, one phase each).
inline constexpr std::int32_t MAX_STEPS = 4;

// Length of the speed ramp, in winder steps: a start or a reversal begins this many steps of
// longer waits before the wind runs at its set delay.
inline constexpr std::int16_t DELAY_STEP = 28;

// Carriage travel per carriage step, inches: one turn of the carriage motor (STEPSPERREV steps)
// moves the wire guide 1/32 inch. Worked out from STEPSPERREV rather than written as a literal so
// the two can never disagree; single precision, as the carriage arithmetic uses it.
inline constexpr float INCH_PER_STEP =
    static_cast<float>(1.0 / static_cast<double>(STEPSPERREV * 32));

}  // namespace keldravost::machine
