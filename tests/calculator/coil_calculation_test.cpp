/*
 * Checks the calculation that turns the operator's text entries into a coil. calculateCoil is
 * given a full set of entries, mostly the defaults with one or two fields changed, and its answer
 * is read in three forms: texts to show, whole-number targets for winding, and figures for the
 * drawing and the estimates. An entry it cannot use comes back as a refusal with a title and text,
 * and the other results stay empty or zero. Many cases sit on a rounding tie or at the edge of a
 * number type, where a small change in the arithmetic would show first.
 */
#include "calculator/coil_calculation.h"
#include "support/entries_with.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>

namespace keldravost {
namespace {

// The other entries keep their defaults, so a figure that differs from the default coil's comes
// from the gauge alone.
CoilEntries withGauge(std::string_view gauge) {
    return entriesWith({{Entry::WIRE_GAUGE, gauge}});
}

CoilEntries withTurns(std::string_view turns) {
    return entriesWith({{Entry::WINDINGS, turns}});
}

TEST(CoilCalculation, DefaultEntriesGiveTheKnownCoil) {
    const CoilCalculation calc = calculateCoil(defaultEntries());
    ASSERT_FALSE(calc.refusal);
    EXPECT_EQ(calc.rewritten_gauge, "32");
    EXPECT_EQ(calc.results.WIRE_DIA, ".01136");
    EXPECT_EQ(calc.results.STEPR, "2");
    // 1 inch over 0.01136 is 88.03, so 88 turns fit in a layer; 1760 / 88 gives 20 layers, and 88
    // turns of 17 carriage steps give the 1496 steps.
    EXPECT_EQ(calc.results.WINDSPERLAYER, "88");
    EXPECT_EQ(calc.results.CAL_LAYERS, "20");
    EXPECT_EQ(calc.windings_text, "1760");
    EXPECT_EQ(calc.results.STEPS, "1496");
    // The layers' diameters run from 0.25 to 0.68168 inch, 0.46584 on average; times pi and 1760
    // turns, over 12, that is 214.6 feet. The text is rounded to whole feet but keeps its decimal
    // point.
    EXPECT_EQ(calc.results.CAL_FEET, "215.");
    EXPECT_EQ(calc.results.RESISTANCE, "35.2");
    EXPECT_EQ(calc.results.MAXVOLTAGE, "18.7");
    EXPECT_EQ(calc.results.CAL_DIA, ".68");
    // The targets repeat as numbers what the results show as text, so both must come from the same
    // rounded values.
    EXPECT_EQ(calc.targets.SLIDESTEPS_PER_WIND, 17);
    EXPECT_EQ(calc.targets.STEP_RATIO, 2);
    EXPECT_EQ(calc.targets.MAX_SLIDESTEPS, 1496);
    EXPECT_EQ(calc.targets.TOTAL_WINDINGS, 1760);
    EXPECT_EQ(calc.targets.MILLISECOND_DELAY, 3);
    // The first layer lies at the core diameter and each further one adds two wire diameters: 0.25
    // + 19 x 0.02272 = 0.68168 inch, drawn at 1000 twips to the inch. The drawing is centred on
    // 635, so its top is 635 - 682 / 2 = 294.
    EXPECT_EQ(calc.drawing.height_twips, 682);
    EXPECT_EQ(calc.drawing.top_twips, 294);
    EXPECT_TRUE(calc.can_build);
    EXPECT_TRUE(calc.nothing_to_wind.empty());
    EXPECT_EQ(calc.turns_per_layer, 88);
    EXPECT_EQ(calc.layers, 20);
    // Compared in single precision, so the check holds whether the diameter was kept as a double
    // or widened from a single.
    EXPECT_FLOAT_EQ(static_cast<float>(calc.wire_diameter_in), 0.01136f);
}

// Entries that differ from the defaults in one field, and what the Part's worked examples say
// they give.
struct CoilCase {
    // Becomes part of the test's name, so it must be unique in the suite and hold only letters,
    // digits and underscores.
    const char* name;
    CoilEntries entries;
    std::int32_t steps_per_wind;
    // The whole part of 48 winder steps over the carriage steps per turn: 48 / 17 gives 2, 48 / 15
    // gives 3 and 48 / 5 gives 9. The fraction is dropped, not rounded.
    std::int16_t step_ratio;
    const char* stepr;
    const char* winds_per_layer;
    const char* layers;
    const char* windings;
};

class CoilCases : public ::testing::TestWithParam<CoilCase> {};

TEST_P(CoilCases, GiveTheirCarriageAndLayerFigures) {
    const CoilCase& c = GetParam();
    const CoilCalculation calc = calculateCoil(c.entries);
    // The refusal's text is read only when the assertion fails, which is just when there is a
    // refusal to read.
    ASSERT_FALSE(calc.refusal) << calc.refusal->text;
    EXPECT_EQ(calc.targets.SLIDESTEPS_PER_WIND, c.steps_per_wind);
    EXPECT_EQ(calc.targets.STEP_RATIO, c.step_ratio);
    EXPECT_EQ(calc.results.STEPR, c.stepr);
    EXPECT_EQ(calc.results.WINDSPERLAYER, c.winds_per_layer);
    EXPECT_EQ(calc.results.CAL_LAYERS, c.layers);
    // The turns shown are whole layers times turns per layer, not the number entered, so they may
    // come out above or below it.
    EXPECT_EQ(calc.windings_text, c.windings);
    EXPECT_EQ(calc.targets.TOTAL_WINDINGS, std::stoi(c.windings));
}

// Turns per layer and layers are each rounded to the nearest whole number, one after the other.
// Gauge 40 has 1 / 0.0031 = 322.6, so 323 turns per layer; 1760 / 323 = 5.4 gives 5 layers and
// 1615 turns. Gauge 20 has 31 per layer; 1760 / 31 = 56.8 gives 57 layers and 1767 turns, more
// than were asked for.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, CoilCases,
    ::testing::Values(
        CoilCase{"Gauge29LikeGauge32", withGauge("29"), 17, 2, "2", "88", "20", "1760"},
        CoilCase{"Gauge30", withGauge("30"), 15, 3, "3", "100", "18", "1800"},
        // 49 carriage steps per turn: more than the winder's 48, so the ratio is 0, shown empty.
        CoilCase{"Gauge20", withGauge("20"), 49, 0, "", "31", "57", "1767"},
        CoilCase{"Gauge40", withGauge("40"), 5, 9, "9", "323", "5", "1615"},
        CoilCase{"LeadingZeroGauge", withGauge("032"), 17, 2, "2", "88", "20", "1760"},
        CoilCase{"ThousandTurnsRoundToElevenLayers", withTurns("1000"), 17, 2, "2", "88", "11",
                 "968"},
        // 44 / 88 is exactly half a layer: the tie goes to the even count, 0.
        CoilCase{"ExactlyHalfALayer", withTurns("44"), 17, 2, "2", "88", "0", "0"},
        CoilCase{"JustOverHalfALayer", withTurns("45"), 17, 2, "2", "88", "1", "88"},
        // Two and a half layers go to two, three and a half to four.
        CoilCase{"TieToEvenDown", withTurns("220"), 17, 2, "2", "88", "2", "176"},
        CoilCase{"TieToEvenUp", withTurns("308"), 17, 2, "2", "88", "4", "352"},
        CoilCase{"FractionalTurns", withTurns("1760.4"), 17, 2, "2", "88", "20", "1760"},
        CoilCase{"SpacesAroundEntries",
                 entriesWith({{Entry::CORE_DIA, " 0.25 "},
                              {Entry::LENGTH, " 1.000"},
                              {Entry::WIRE_GAUGE, "32 "},
                              {Entry::WINDINGS, " 1760 "},
                              {Entry::DELAY, " 3 "}}),
                 17, 2, "2", "88", "20", "1760"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(CoilCalculation, GaugeRewriteIsTheSingleValueShortestText) {
    struct Case {
        const char* entry;
        const char* rewritten;
    };
    // The text is read as a number and written back in the fewest digits that give the same single
    // value. That keeps 20.3 as it is, drops signs, leading zeros and exponents, and turns
    // 32.00000001 into 32, because the excess is lost in single precision.
    for (const Case& c :
         {Case{"032", "32"}, Case{"32.0", "32"}, Case{"+30", "30"}, Case{"20.3", "20.3"},
          Case{"19.9", "19.9"}, Case{"3.2e1", "32"}, Case{"32.00000001", "32"}, Case{"5", "5"}}) {
        EXPECT_EQ(calculateCoil(withGauge(c.entry)).rewritten_gauge, c.rewritten) << c.entry;
    }
}

TEST(CoilCalculation, GaugeRangeIncludesItsEnds) {
    struct Case {
        const char* gauge;
        bool accepted;
    };
    // Near 20 neighbouring singles are about 0.000002 apart, so an entry 0.00000001 short of 20
    // becomes 20 before the range is tested. 1e300 is too large for a single, yet it gets the same
    // range message as 41 would and not one about its size.
    for (const Case& c :
         {Case{"19.9", false}, Case{"20", true}, Case{"40", true}, Case{"40.1", false},
          Case{"0", false}, Case{"-32", false}, Case{"1e30", false}, Case{"1e300", false},
          // Seven digits of single precision make these exactly 20 and 40.
          Case{"19.99999999", true}, Case{"40.00000001", true}}) {
        const CoilCalculation calc = calculateCoil(withGauge(c.gauge));
        EXPECT_EQ(!calc.refusal, c.accepted) << c.gauge;
        // The EXPECT above does not end the test, so the refusal is checked for again before it is
        // read; without that a wrongly accepted gauge would be read through an empty optional.
        if (!c.accepted && calc.refusal) {
            EXPECT_EQ(calc.refusal->title, "ILLEGAL WIRE GAUGE");
            EXPECT_EQ(calc.refusal->text, "Wire gauge must be between 20 and 40 inclusive");
        }
    }
}

TEST(CoilCalculation, RefusedGaugeStillRewritesTheEntryButSetsNothingElse) {
    const CoilCalculation calc = calculateCoil(withGauge("041"));
    ASSERT_TRUE(calc.refusal);
    // The rewrite comes before the range test, so the operator sees the gauge as it was understood
    // even when it is refused.
    EXPECT_EQ(calc.rewritten_gauge, "41");
    EXPECT_TRUE(calc.results.WIRE_DIA.empty());
    EXPECT_TRUE(calc.windings_text.empty());
    EXPECT_EQ(calc.targets.TOTAL_WINDINGS, 0);
    EXPECT_FALSE(calc.can_build);
}

TEST(CoilCalculation, FractionalGaugeTakesTheNearestWholeGaugesRow) {
    struct Case {
        const char* gauge;
        const char* wire_dia;
    };
    // 24.3 would start the row on gauge 24's resistance, 20.3 on gauge 20's; both are read as
    // their whole gauge's wire. Exact halves go to the even gauge.
    for (const Case& c : {Case{"24.3", ".02010"}, Case{"20.3", ".03200"}, Case{"31.6", ".01136"},
                          Case{"20.5", ".03200"}, Case{"21.5", ".02540"}, Case{"39.7", ".00310"}}) {
        // The row is chosen by rounding the gauge to a whole number, ties to even: 31.6 takes row
        // 32 and 39.7 row 40, while 20.5 stays on row 20 and 21.5 goes up to 22.
        const CoilCalculation calc = calculateCoil(withGauge(c.gauge));
        ASSERT_FALSE(calc.refusal) << c.gauge;
        EXPECT_EQ(calc.results.WIRE_DIA, c.wire_dia) << c.gauge;
        // Only the lookup rounds; the entry keeps its fraction.
        EXPECT_EQ(calc.rewritten_gauge, c.gauge);
    }
}

TEST(CoilCalculation, FewerTurnsThanHalfALayerLeaveNothingToWind) {
    const CoilCalculation calc = calculateCoil(withTurns("10"));
    // 10 / 88 is 0.11 of a layer, which rounds to none. This is not a refusal: the calculation
    // runs through, and can_build and nothing_to_wind tell the caller that there is no coil.
    ASSERT_FALSE(calc.refusal);
    EXPECT_EQ(calc.results.CAL_LAYERS, "0");
    EXPECT_EQ(calc.windings_text, "0");
    EXPECT_EQ(calc.targets.TOTAL_WINDINGS, 0);
    // A zero has no digit before the point in these formats, so zero feet is a lone point.
    EXPECT_EQ(calc.results.CAL_FEET, ".");
    EXPECT_EQ(calc.results.RESISTANCE, ".0");
    EXPECT_EQ(calc.results.MAXVOLTAGE, ".0");
    EXPECT_EQ(calc.results.CAL_DIA, ".00");
    EXPECT_EQ(calc.drawing.height_twips, 0);
    // With no layers the height is 0 and the top falls on the centre line itself, 635 - 0 / 2.
    EXPECT_EQ(calc.drawing.top_twips, 635);
    // The carriage figures are still shown.
    EXPECT_EQ(calc.results.STEPS, "1496");
    EXPECT_EQ(calc.targets.MAX_SLIDESTEPS, 1496);
    EXPECT_FALSE(calc.can_build);
    EXPECT_EQ(calc.nothing_to_wind,
              "Nothing to wind: fewer turns than half a layer. Enter more turns.");
    EXPECT_EQ(calc.estimates.inductance_uH, 0);
}

TEST(CoilCalculation, ZeroTurnsLeaveNothingToWindAndAnyNegativeCountIsRefused) {
    struct Case {
        const char* turns;
        bool refused;  // as negative; else a calculation with nothing to wind
    };
    // -10 and -44 round to no layer at all, like 0, yet are mistakes as much as -45 is.
    for (const Case& c :
         {Case{"0", false}, Case{"-0", false}, Case{"0.4", false}, Case{"-10", true},
          Case{"-44", true}, Case{"-45", true}, Case{"-0.5", true}, Case{"-1e30", true}}) {
        const CoilCalculation calc = calculateCoil(withTurns(c.turns));
        if (c.refused) {
            ASSERT_TRUE(calc.refusal) << c.turns;
            EXPECT_EQ(calc.refusal->text, "Number of turns must not be negative") << c.turns;
            // The refusal also names the entry at fault, by the field's own name and not by the
            // wording of the message.
            EXPECT_EQ(calc.refusal->entry, "WINDINGS");
            continue;
        }
        ASSERT_FALSE(calc.refusal) << c.turns;
        EXPECT_EQ(calc.windings_text, "0") << c.turns;
        EXPECT_EQ(calc.results.CAL_LAYERS, "0") << c.turns;
        EXPECT_FALSE(calc.can_build) << c.turns;
    }
}

TEST(CoilCalculation, TopOfTheDrawingMayBeAHalfTwip) {
    // One layer of gauge 32 on a quarter-inch core: D = 0.25, h = 250; two layers: D = 0.27272,
    // h = round(272.72) = 273, top 510 - 23 / 2 = 498.5.
    CoilEntries entries = withTurns("176");
    // 176 turns are exactly two layers of 88, which gives an odd height and so a top that is not a
    // whole number.
    const CoilCalculation calc = calculateCoil(entries);
    ASSERT_FALSE(calc.refusal);
    EXPECT_EQ(calc.drawing.height_twips, 273);
    // The top must be kept as a fraction: held as a whole number it would be half a twip off.
    // 498.5 is exact in binary, so the comparison leaves no room for a rounded value.
    EXPECT_DOUBLE_EQ(calc.drawing.top_twips, 498.5);
}

TEST(CoilCalculation, DelayRoundsToWholeMillisecondsAndMayBeNegative) {
    struct Case {
        const char* delay;
        std::int16_t ms;
    };
    // Ties go to the even number, so 2.5 becomes 2 while 3.5 becomes 4. The last two cases are the
    // ends of a 16-bit signed integer; one step beyond 32767 is refused in BadEntries below.
    for (const Case& c : {Case{"3", 3}, Case{"2.5", 2}, Case{"3.5", 4}, Case{"0", 0},
                          Case{"-5", -5}, Case{"32767", 32767}, Case{"-32768", -32768}}) {
        CoilEntries entries = defaultEntries();
        entries[Entry::DELAY] = c.delay;
        const CoilCalculation calc = calculateCoil(entries);
        ASSERT_FALSE(calc.refusal) << c.delay;
        EXPECT_EQ(calc.targets.MILLISECOND_DELAY, c.ms) << c.delay;
    }
}

// Entries the calculation cannot carry out, and the message box that says which field to mend.
struct RefusalCase {
    const char* name;
    CoilEntries entries;
    const char* title;
    // Only the opening words are compared, so a case may leave out the advice that follows them,
    // such as the limit to enter.
    const char* text;  // the start of the text
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, NameTheFieldAndChangeNothing) {
    const RefusalCase& c = GetParam();
    const CoilCalculation calc = calculateCoil(c.entries);
    ASSERT_TRUE(calc.refusal);
    EXPECT_EQ(calc.refusal->title, c.title);
    // A search backwards from position 0 can match only at the very start, so this is a test for a
    // prefix; any other outcome gives npos and fails.
    EXPECT_EQ(calc.refusal->text.rfind(c.text, 0), 0u) << calc.refusal->text;
    EXPECT_TRUE(calc.results.WIRE_DIA.empty());
    EXPECT_TRUE(calc.windings_text.empty());
    EXPECT_EQ(calc.targets.TOTAL_WINDINGS, 0);
    // The carriage figures must stay zero too, even where the gauge and length were good and a
    // later entry caused the refusal, so a refused calculation leaves no half-set targets.
    EXPECT_EQ(calc.targets.SLIDESTEPS_PER_WIND, 0);
    EXPECT_FALSE(calc.can_build);
}

// The cases go from unreadable text through wrong sign to sizes that fail at different stages.
// 1e400 overflows a double and 1e39 only a single, yet both are called too large; 1e-300 and the
// 5000 zeros are called too small, not zero, although a single or a double cannot hold them. A
// length of 0.005 is 0.44 of a wire and rounds to no turns, and 3000000 turns make 34091 layers,
// above the 32767 allowed.
INSTANTIATE_TEST_SUITE_P(
    BadEntries, Refusals,
    ::testing::Values(
        RefusalCase{"CoreNotANumber", entriesWith({{Entry::CORE_DIA, "abc"}, {Entry::LENGTH, "1"}}),
                    "ILLEGAL CORE DIAMETER", "Core diameter must be a number, in inches"},
        RefusalCase{"CoreEmpty", entriesWith({{Entry::CORE_DIA, ""}, {Entry::LENGTH, "1"}}),
                    "ILLEGAL CORE DIAMETER", "Core diameter must be a number, in inches"},
        RefusalCase{"CoreDecimalComma",
                    entriesWith({{Entry::CORE_DIA, "0,25"}, {Entry::LENGTH, "1"}}),
                    "ILLEGAL CORE DIAMETER", "Core diameter must be a number, in inches"},
        RefusalCase{"CoreInfinity", entriesWith({{Entry::CORE_DIA, "inf"}, {Entry::LENGTH, "1"}}),
                    "ILLEGAL CORE DIAMETER", "Core diameter must be a number, in inches"},
        RefusalCase{"CoreZero", entriesWith({{Entry::CORE_DIA, "0"}, {Entry::LENGTH, "1"}}),
                    "ILLEGAL CORE DIAMETER", "Core diameter must be more than 0 inches"},
        RefusalCase{"CoreNegative", entriesWith({{Entry::CORE_DIA, "-0.25"}, {Entry::LENGTH, "1"}}),
                    "ILLEGAL CORE DIAMETER", "Core diameter must be more than 0 inches"},
        RefusalCase{"CoreBeyondDouble",
                    entriesWith({{Entry::CORE_DIA, "1e400"}, {Entry::LENGTH, "1"}}),
                    "ILLEGAL CORE DIAMETER", "Core diameter is too large"},
        RefusalCase{"CoreBeyondSingle",
                    entriesWith({{Entry::CORE_DIA, "1e39"}, {Entry::LENGTH, "1"}}),
                    "ILLEGAL CORE DIAMETER", "Core diameter is too large"},
        RefusalCase{"CoreTooSmallToDraw",
                    entriesWith({{Entry::CORE_DIA, "1e-300"}, {Entry::LENGTH, "1"}}),
                    "ILLEGAL CORE DIAMETER", "Core diameter is too small"},
        RefusalCase{"CoreTinyWrittenOut",
                    entriesWith({{Entry::CORE_DIA, "0." + std::string(5000, '0') + "1"},
                                 {Entry::LENGTH, "1"}}),
                    "ILLEGAL CORE DIAMETER",
                    "Core diameter is too small: enter at least 0.01 inches"},
        RefusalCase{"CoreAbsurdlyLarge",
                    entriesWith({{Entry::CORE_DIA, "99999999999"}, {Entry::LENGTH, "1"}}),
                    "ILLEGAL CORE DIAMETER",
                    "Core diameter is too large: enter at most 100 inches"},
        RefusalCase{
            "CoreHugeWithExponent", entriesWith({{Entry::CORE_DIA, "1e30"}, {Entry::LENGTH, "1"}}),
            "ILLEGAL CORE DIAMETER", "Core diameter is too large: enter at most 100 inches"},
        RefusalCase{"LengthAbsurdlyLong", entriesWith({{Entry::LENGTH, "1000"}}),
                    "ILLEGAL WINDING LENGTH",
                    "Winding length is too large: enter at most 100 inches"},
        RefusalCase{"LengthNotANumber", entriesWith({{Entry::LENGTH, "one inch"}}),
                    "ILLEGAL WINDING LENGTH", "Winding length must be a number, in inches"},
        RefusalCase{"LengthZero", entriesWith({{Entry::LENGTH, "0"}}), "ILLEGAL WINDING LENGTH",
                    "Winding length must be more than 0 inches"},
        RefusalCase{"LengthNegative", entriesWith({{Entry::LENGTH, "-1"}}),
                    "ILLEGAL WINDING LENGTH", "Winding length must be more than 0 inches"},
        // Half a gauge 32 diameter is 0.00568 inch: no whole turn fits.
        RefusalCase{"LengthBelowHalfAWire", entriesWith({{Entry::LENGTH, "0.005"}}),
                    "ILLEGAL WINDING LENGTH", "Winding length is shorter than half a wire"},
        RefusalCase{"LengthTooManyCarriageSteps", entriesWith({{Entry::LENGTH, "1e7"}}),
                    "ILLEGAL WINDING LENGTH", "Winding length is too large"},
        RefusalCase{"LengthBeyondSingle", entriesWith({{Entry::LENGTH, "1e39"}}),
                    "ILLEGAL WINDING LENGTH", "Winding length is too large"},
        RefusalCase{"GaugeNotANumber",
                    entriesWith({{Entry::LENGTH, "1"}, {Entry::WIRE_GAUGE, "AWG32"}}),
                    "ILLEGAL WIRE GAUGE", "Wire gauge must be a number from 20 to 40"},
        RefusalCase{"GaugeEmpty", entriesWith({{Entry::LENGTH, "1"}, {Entry::WIRE_GAUGE, " "}}),
                    "ILLEGAL WIRE GAUGE", "Wire gauge must be a number from 20 to 40"},
        RefusalCase{"TurnsNotANumber",
                    entriesWith({{Entry::LENGTH, "1"}, {Entry::WINDINGS, "many"}}),
                    "ILLEGAL NUMBER OF TURNS", "Number of turns must be a number"},
        RefusalCase{"TurnsHex", entriesWith({{Entry::LENGTH, "1"}, {Entry::WINDINGS, "0x10"}}),
                    "ILLEGAL NUMBER OF TURNS", "Number of turns must be a number"},
        RefusalCase{"TurnsNegativeLayers",
                    entriesWith({{Entry::LENGTH, "1"}, {Entry::WINDINGS, "-1760"}}),
                    "ILLEGAL NUMBER OF TURNS", "Number of turns must not be negative"},
        RefusalCase{"TurnsTooManyLayers",
                    entriesWith({{Entry::LENGTH, "1"}, {Entry::WINDINGS, "3000000"}}),
                    "ILLEGAL NUMBER OF TURNS", "Number of turns is too large"},
        RefusalCase{"TurnsBeyondSingle",
                    entriesWith({{Entry::LENGTH, "1"}, {Entry::WINDINGS, "1e39"}}),
                    "ILLEGAL NUMBER OF TURNS", "Number of turns is too large"},
        RefusalCase{"DelayNotANumber", entriesWith({{Entry::LENGTH, "1"}, {Entry::DELAY, "3ms"}}),
                    "ILLEGAL DELAY", "Delay must be a number of milliseconds"},
        RefusalCase{"DelayTooLong", entriesWith({{Entry::LENGTH, "1"}, {Entry::DELAY, "32768"}}),
                    "ILLEGAL DELAY", "Delay is too long: enter at most 32767 milliseconds"},
        RefusalCase{"DelayTooNegative",
                    entriesWith({{Entry::LENGTH, "1"}, {Entry::DELAY, "-40000"}}), "ILLEGAL DELAY",
                    "Delay is far below 0: enter 1 to 32767 milliseconds to wind"},
        RefusalCase{"DelayBeyondDouble",
                    entriesWith({{Entry::LENGTH, "1"}, {Entry::DELAY, "1e999"}}), "ILLEGAL DELAY",
                    "Delay is too long: enter at most 32767 milliseconds"},
        RefusalCase{"DelayBeyondDoubleBelow",
                    entriesWith({{Entry::LENGTH, "1"}, {Entry::DELAY, "-1e999"}}), "ILLEGAL DELAY",
                    "Delay is far below 0: enter 1 to 32767 milliseconds to wind"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(CoilCalculation, NonNumericEntryElsewhereStillRewritesTheGauge) {
    const CoilCalculation calc = calculateCoil(
        entriesWith({{Entry::CORE_DIA, "abc"}, {Entry::LENGTH, "1"}, {Entry::WIRE_GAUGE, "032"}}));
    ASSERT_TRUE(calc.refusal);
    // The gauge is read and rewritten even though the core diameter is the entry refused, so one
    // bad field does not hide how another was understood.
    EXPECT_EQ(calc.rewritten_gauge, "32");
}

TEST(CoilCalculation, NonNumericGaugeIsNotRewritten) {
    // The optional stays empty, which tells the caller to leave the operator's text alone; an
    // empty string would instead stand for a new value.
    EXPECT_FALSE(calculateCoil(withGauge("thirty")).rewritten_gauge);
}

TEST(CoilCalculation, LargestCoilThatFitsTheWidthsIsWorkedOut) {
    // 32767 layers of 88 turns: the largest layer count, every sum still finite.
    const CoilCalculation calc = calculateCoil(withTurns("2883496"));
    ASSERT_FALSE(calc.refusal) << calc.refusal->text;
    // 2883496 is exactly 32767 x 88, so the layer count comes out whole and sits at the top of the
    // 16-bit range. One layer more would not fit.
    EXPECT_EQ(calc.layers, 32767);
    EXPECT_EQ(calc.targets.TOTAL_WINDINGS, 2883496);
    // Too many turns to sum pair by pair, so summed by groups, with its uncertainty; Wheeler's
    // figure is beside it, further off on a coil this deep.
    EXPECT_EQ(calc.estimates.method, InductanceMethod::GroupedSum);
    // Checked apart from the sign, because infinity would pass the test for more than 0.
    EXPECT_TRUE(std::isfinite(calc.estimates.inductance_uH));
    EXPECT_GT(calc.estimates.inductance_uH, 0);
    EXPECT_LT(calc.estimates.inductance_uncertainty, 0.001);
    EXPECT_GT(calc.estimates.inductance_wheeler_uH, 0);
    EXPECT_GT(calc.estimates.wheeler_uncertainty, calc.estimates.inductance_uncertainty);
}

TEST(CoilCalculation, DefaultCoilInductanceIsBesideWheelers) {
    const CoilCalculation calc = calculateCoil(defaultEntries());
    ASSERT_FALSE(calc.refusal);
    EXPECT_GT(calc.estimates.inductance_uH, 0);
    // The two methods need only agree to within a tenth, from 0.9 to 1.1, since Wheeler's formula
    // is an approximation. The check catches a wrong unit or a lost factor, not a small error.
    EXPECT_NEAR(calc.estimates.inductance_uH / calc.estimates.inductance_wheeler_uH, 1.0, 0.1);
}

}  // namespace
}  // namespace keldravost
