#pragma once

#include <array>
#include <cstdint>

namespace keldravost {

// The coil pattern a motor steps through in Wave mode, written down here from the machine's wiring
// rather than taken from the controller, so that a test compares the controller's bytes with an
// independent account. A byte carries the winder's nibble low and the carriage's high.
inline constexpr std::array<std::uint8_t, 4> kWaveNibbles{1, 2, 4, 8};  // Wave: one coil at a time

constexpr std::uint8_t coilByte(std::uint8_t carriage_nibble, std::uint8_t winder_nibble) {
    return static_cast<std::uint8_t>(carriage_nibble << 4 | winder_nibble);
}

}  // namespace keldravost
