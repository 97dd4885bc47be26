#pragma once

#include <array>
#include <cstdint>

namespace keldravost {

// The built-in wire table: gauges 20 to 40, three entries per gauge in one flat list indexed
// from 1 (entry 0 is unused): bare diameter in inches, ohms per 1000 feet, maximum amperes.
// The values are the table the machine has always used, not the wire-gauge formula (gauges 22
// and 32 differ from it), so they are written out and never generated.
inline constexpr int kWireTableEntries = 63;
inline constexpr int kLowestGauge = 20;
inline constexpr int kHighestGauge = 40;

const std::array<double, kWireTableEntries + 1>& wireTable();

// The row of a whole gauge: the first of its three entries.
std::int16_t wireTableRow(int whole_gauge);

// One gauge's entries as the calculation reads them: converted to single precision.
struct WireData {
    float diameter_in = 0;
    float ohms_per_1000_ft = 0;
    float max_amps = 0;
};

// The three entries starting at row (1 to 61).
WireData readWireRow(std::int16_t row);

}  // namespace keldravost
