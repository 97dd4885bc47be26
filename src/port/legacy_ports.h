#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace keldravost {

// The three legacy printer ports the window's LPT buttons name: the data register at the base
// address, the status register at base + 1.
struct LegacyPort {
    int lpt_number;             // 1, 2, 3
    std::int16_t base_address;  // I/O base
    std::string_view caption;   // as the button and the title show it
};
inline constexpr std::array<LegacyPort, 3> kLegacyPorts{{
    {1, 0x378, "LPT1 (378)"},
    {2, 0x3BC, "LPT2 (3BC)"},
    {3, 0x278, "LPT3 (278)"},
}};

// The status register as the program reads it: bit 6 is low while a powered machine is attached
// (the machine pulls the line down) and high without one.
inline constexpr std::uint8_t kNoMachineStatusBit = 0x40;

// The machine's inputs on the status register, beside bit 6 (which stays the connection check):
// the turn sensor on SELECT (bit 4, pin 13) and the wire switch on PAPER END (bit 5, pin 12),
// both plain lines (not inverted by the port, as BUSY, bit 7, is), each pulled up to 5 V by a
// resistor at the machine so an open line reads high.
inline constexpr std::uint8_t kTurnSensorStatusBit = 0x10;
inline constexpr std::uint8_t kWireSwitchStatusBit = 0x20;
inline constexpr int kTurnSensorPin = 13;
inline constexpr int kWireSwitchPin = 12;

// A register file stands in for a port with a machine on it, and the machine drives the one
// status line above and no other: a status byte with any other bit set is no machine's (a file
// of two text bytes, "hi", has 0x69 there) and marks a file that is not a register file.
constexpr bool statusAMachineGives(std::uint8_t status) {
    return (status & ~kNoMachineStatusBit) == 0;
}

// What a status read gives where no port answers at all: every line high, so bit 6 says "no
// machine" too.
inline constexpr std::uint8_t kNoPortStatus = 0xFF;

}  // namespace keldravost
