/*
 * Checks the wire table by looking up a gauge's row and reading diameter, resistance and current
 * from it, then checks the carriage step constant.
 */
#include "calculator/wire_table.h"

#include <gtest/gtest.h>

#include "calculator/machine_constants.h"

namespace keldravost {
namespace {

TEST(WireTable, HoldsTheMachinesOwnDiametersWhereTheyDifferFromTheFormula) {
    EXPECT_EQ(readWireRow(wireTableRow(22)).diameter_in, 0.0254f);
    EXPECT_EQ(readWireRow(wireTableRow(32)).diameter_in, 0.01136f);
}

TEST(WireTable, RowsOfTheEndGaugesAndAFewBetween) {
    struct Case {
        int gauge;
        // Rows advance by three a gauge, starting at 1: gauge 29 is at 1 + 3 x 9 = 28.
        std::int16_t row;
        float diameter, ohms, amps;
    };
    for (const Case& c : {Case{20, 1, 0.032f, 10.15f, 11}, Case{29, 28, 0.0113f, 81.83f, 1.2f},
                          Case{30, 31, 0.01f, 103.2f, 0.86f}, Case{35, 46, 0.0056f, 329, 0.27f},
                          Case{40, 61, 0.0031f, 1049, 0.09f}}) {
        EXPECT_EQ(wireTableRow(c.gauge), c.row);
        const WireData wire = readWireRow(c.row);
        EXPECT_EQ(wire.diameter_in, c.diameter) << c.gauge;
        EXPECT_EQ(wire.ohms_per_1000_ft, c.ohms) << c.gauge;
        EXPECT_EQ(wire.max_amps, c.amps) << c.gauge;
    }
}

TEST(WireTable, DiametersShrinkAndResistancesGrowWithTheGaugeExceptGauge32) {
    for (int gauge = kLowestGauge + 1; gauge <= kHighestGauge; ++gauge) {
        const WireData thinner = readWireRow(wireTableRow(gauge));
        const WireData thicker = readWireRow(wireTableRow(gauge - 1));
        EXPECT_GT(thinner.ohms_per_1000_ft, thicker.ohms_per_1000_ft) << gauge;
        // Gauge 32's 0.01136 inch is thicker than even gauge 29's 0.0113, so it breaks the order
        // against gauge 31, and gauge 33 is not measured against it.
        if (gauge != 32 && gauge != 33) {
            EXPECT_LT(thinner.diameter_in, thicker.diameter_in) << gauge;
        }
    }
}

TEST(MachineConstants, CarriageStepIsAThirtySecondOfAnInchOverARevolution) {
    // 48 steps a revolution x 32 revolutions an inch = 1536 steps an inch.
    EXPECT_EQ(machine::INCH_PER_STEP * 1536, 1.0f);
    EXPECT_EQ(machine::INCH_PER_STEP, static_cast<float>(1.0 / 1536));
}

}  // namespace
}  // namespace keldravost
