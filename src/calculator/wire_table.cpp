/*
 * Serves wire data by gauge from one flat constant list: a whole gauge is turned into the index of
 * its first entry, and a read from that index takes three neighbouring entries, narrowed from
 * double to float.
 */
#include "calculator/wire_table.h"

namespace keldravost {

const std::array<double, kWireTableEntries + 1>& wireTable() {
    static constexpr std::array<double, kWireTableEntries + 1> table{
        0,                     // entries are numbered from 1
        0.032,   10.15, 11,    // 20
        0.0285,  12.8,  9,     // 21
        0.0254,  16.14, 7,     // 22
        0.0226,  20.36, 4.7,   // 23
        0.0201,  25.67, 3.5,   // 24
        0.0179,  32.37, 2.7,   // 25
        0.0159,  40.81, 2.2,   // 26
        0.0142,  51.47, 1.7,   // 27
        0.0126,  64.9,  1.4,   // 28
        0.0113,  81.83, 1.2,   // 29
        0.01,    103.2, 0.86,  // 30
        0.0089,  130.1, 0.7,   // 31
        0.01136, 164.1, 0.53,  // 32
        0.0071,  206.9, 0.43,  // 33
        0.0063,  260.9, 0.33,  // 34
        0.0056,  329,   0.27,  // 35
        0.005,   414.8, 0.21,  // 36
        0.0045,  523.1, 0.17,  // 37
        0.004,   659.6, 0.13,  // 38
        0.0035,  831.8, 0.11,  // 39
        0.0031,  1049,  0.09,  // 40
    };
    return table;
}

std::int16_t wireTableRow(int whole_gauge) {
    // Gauge 22 gives (22 - 20) * 3 + 1 = 7, the entry 0.0254. The gauge is not range-checked here:
    // 19 gives -2.
    return static_cast<std::int16_t>((whole_gauge - kLowestGauge) * 3 + 1);
}

WireData readWireRow(std::int16_t row) {
    // at() throws std::out_of_range for a negative row, which becomes a huge index, and for a row
    // above 61, whose third entry would lie past 63. A row inside a gauge's triple passes
    // unnoticed and mixes two gauges, so pass only rows from wireTableRow.
    const auto& table = wireTable();
    return WireData{static_cast<float>(table.at(static_cast<std::size_t>(row))),
                    static_cast<float>(table.at(static_cast<std::size_t>(row) + 1)),
                    static_cast<float>(table.at(static_cast<std::size_t>(row) + 2))};
}

}  // namespace keldravost
