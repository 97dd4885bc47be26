#pragma once

#include <array>
#include <cstdint>

namespace keldravost {

// The coil pattern a motor steps through in Wave mode, written down here from the machine's wiring
// rather than taken from the controller, so that a test compares the controller's bytes with an
// independent account. A byte carries the winder's nibble low and the carriage's high.
inline constexpr std::array<std::uint8_t, 4> kWaveNibbles{1, 2, 4, 8};  // Wave: one coil at a time
inline constexpr std::array<std::uint8_t, 4> kHiTorqueNibbles{3, 6, 12, 9};  // two coils at a time

// A nibble the machine may see on one motor's four lines: off, or a phase of either mode. Any
// other (three coils on, two facing coils) is a fault in the stepping.
constexpr bool isCoilNibble(unsigned nibble) {
    if (nibble == 0) {
        return true;
    }
    for (const auto& phases : {kWaveNibbles, kHiTorqueNibbles}) {
        for (const std::uint8_t phase : phases) {
            if (phase == nibble) {
                return true;
            }
        }
    }
    return false;
}

constexpr std::uint8_t coilByte(std::uint8_t carriage_nibble, std::uint8_t winder_nibble) {
    return static_cast<std::uint8_t>(carriage_nibble << 4 | winder_nibble);
}

}  // namespace keldravost
