/*
 * Checks that wire properties come out right from two sources: a gauge looked up in the table, and
 * four typed texts for bare diameter, resistance, insulated diameter and largest current.
 * readOwnWire hands back either a wire or a problem text, so one table of texts covers accepted
 * spellings and another the refusals. Diameters end up in inches and resistance in ohms per 1000
 * ft, whichever of the accepted units were typed.
 */
#include "calculator/custom_wire.h"

#include <gtest/gtest.h>

namespace keldravost {
namespace {

// Passed to the reader along with the texts; a refusal must start with the name of the field at
// fault.
const OwnWireFieldNames kNames{"--wire-dia", "--wire-ohms", "--wire-od", "--wire-amps"};

TEST(TableWire, IsTheTablesRowInSinglePrecision) {
    const WireProperties wire = tableWire(32);
    // The expected values are float literals widened to double and compared exactly; a plain
    // 0.01136 is a different double and would fail here.
    EXPECT_EQ(wire.bare_diameter_in, static_cast<double>(0.01136F));
    EXPECT_EQ(wire.ohms_per_1000_ft, static_cast<double>(164.1F));
    EXPECT_EQ(wire.max_amps, static_cast<double>(0.53F));
    EXPECT_FALSE(wire.insulated_diameter_in);
    // With no insulated diameter, the lay diameter falls back to the bare one.
    EXPECT_EQ(wire.layDiameter_in(), wire.bare_diameter_in);
    EXPECT_EQ(wire.name, "gauge 32");
    EXPECT_EQ(wire.gauge, 32);
}

TEST(OwnWire, ReadsEachFieldInItsUnits) {
    struct Case {
        OwnWireTexts texts;
        double bare_in, ohms_per_1000_ft;
        std::optional<double> insulated_in, amps;
        const char* name;
    };
    // A number alone counts as inches or ohms per 1000 ft. Millimetres are divided by 25.4, and
    // ohms per metre multiplied by 304.8, the metres in 1000 ft: 8.5 /m gives 2590.8, which the
    // name shows as 2591.
    for (const Case& c : {
             Case{{"0.002", "2593", "", ""},
                  0.002,
                  2593,
                  std::nullopt,
                  std::nullopt,
                  "own wire 0.002 in bare, 2593 ohm/1000 ft"},
             Case{{"0.05 mm", "8.5 /m", "0.06mm", "0.01 A"},
                  0.05 / 25.4,
                  8.5 * 304.8,
                  0.06 / 25.4,
                  0.01,
                  "own wire 0.001969 in bare, 0.002362 in insulated, 2591 ohm/1000 ft"},
             Case{{" 0.0025 in ", "1659 /1000ft", "0.003 in", "0.02"},
                  0.0025,
                  1659,
                  0.003,
                  0.02,
                  "own wire 0.0025 in bare, 0.003 in insulated, 1659 ohm/1000 ft"},
             Case{{"2e-3", "2.593 ohm/m", "", ""},
                  0.002,
                  2.593 * 304.8,
                  std::nullopt,
                  std::nullopt,
                  "own wire 0.002 in bare, 790.3 ohm/1000 ft"},
         }) {
        const OwnWireRead read = readOwnWire(c.texts, kNames);
        // A refused row ends the test here, since the checks below dereference the wire.
        ASSERT_TRUE(read.wire) << c.texts.bare_diameter << ": " << read.problem;
        EXPECT_DOUBLE_EQ(read.wire->bare_diameter_in, c.bare_in);
        EXPECT_DOUBLE_EQ(read.wire->ohms_per_1000_ft, c.ohms_per_1000_ft);
        EXPECT_EQ(read.wire->insulated_diameter_in.has_value(), c.insulated_in.has_value());
        if (c.insulated_in) {
            EXPECT_DOUBLE_EQ(*read.wire->insulated_diameter_in, *c.insulated_in);
        }
        EXPECT_EQ(read.wire->max_amps, c.amps);
        EXPECT_EQ(read.wire->name, c.name);
        EXPECT_EQ(read.wire->gauge, 0);
    }
}

TEST(OwnWire, RefusesEachMistakeNamingTheFieldAndTheFix) {
    struct Case {
        OwnWireTexts texts;
        const char* problem_starts;
    };
    // 0.0004 in is less than one carriage step, 1/1536 or about 0.00065 in. With no insulation the
    // bare field is blamed; with 0.0005 in insulated, still under a step, the insulated field is.
    for (const Case& c : {
             Case{{"", "2593", "", ""}, "--wire-dia: enter the bare copper diameter"},
             Case{{"0.002 ft", "2593", "", ""}, "--wire-dia: enter the bare copper diameter"},
             Case{{"0", "2593", "", ""}, "--wire-dia: the bare diameter must be more than 0"},
             Case{{"0.3", "2593", "", ""}, "--wire-dia: the bare diameter must be more than 0"},
             Case{{"0.002", "", "", ""}, "--wire-ohms: enter the copper's resistance"},
             Case{{"0.002", "12 /yd", "", ""}, "--wire-ohms: enter the copper's resistance"},
             Case{{"0.002", "-4", "", ""}, "--wire-ohms: the resistance must be more than 0"},
             Case{{"0.002", "2593", "thin", ""}, "--wire-od: enter the diameter over"},
             Case{{"0.002", "2593", "0.0015", ""}, "--wire-od: the insulated diameter must be"},
             Case{{"0.0004", "2593", "", ""}, "--wire-dia: the carriage moves 1/1536 inch"},
             Case{{"0.0004", "2593", "0.0005", ""}, "--wire-od: the carriage moves 1/1536 inch"},
             Case{{"0.002", "2593", "", "0"}, "--wire-amps: enter the largest current"},
             Case{{"0.002", "2593", "", "2 V"}, "--wire-amps: enter the largest current"},
         }) {
        const OwnWireRead read = readOwnWire(c.texts, kNames);
        EXPECT_FALSE(read.wire) << c.problem_starts;
        // A backward search from position 0 can match only at the start, so this tests the prefix
        // and leaves the remaining wording free.
        EXPECT_EQ(read.problem.rfind(c.problem_starts, 0), 0U)
            << "got: " << read.problem << "\nwanted: " << c.problem_starts;
    }
}

}  // namespace
}  // namespace keldravost
