#pragma once

#include <cstdint>

namespace keldravost::machine {

// Winder steps per revolution: 360 degrees over the 7.5-degree step of both motors.
inline constexpr std::int32_t STEPSPERREV = 48;

// Carriage travel per carriage step, inches: one turn of the carriage motor (STEPSPERREV steps)
// moves the wire guide 1/32 inch. Worked out from STEPSPERREV rather than written as a literal so
// the two can never disagree; single precision, as the carriage arithmetic uses it.
inline constexpr float INCH_PER_STEP =
    static_cast<float>(1.0 / static_cast<double>(STEPSPERREV * 32));

}  // namespace keldravost::machine
