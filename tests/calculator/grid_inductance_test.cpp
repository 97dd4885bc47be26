#include "calculator/grid_inductance.h"
#include "calculator/inductance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>

namespace keldravost {
namespace {

double relativeError(double value, double reference) {
    return std::fabs(value - reference) / std::fabs(reference);
}

// Coils small enough to sum pair by pair, of every shape the grouping meets: one layer, a few
// turns a layer, a thin core under thick wire, a deep winding, a wide one.
const WoundCoilGeometry kSummableCoils[] = {
    {0.25, 0.01136, 88, 20},  // the saved defaults
    {0.25, 0.01, 100, 60},   {0.25, 0.0031, 323, 62}, {1, 0.005, 200, 300},
    {0.01, 0.032, 3, 400},   {3, 0.0031, 1000, 50},   {0.25, 0.0031, 3000, 5},
    {0.25, 0.0031, 5000, 1}, {0.5, 0.0201, 30, 30},   {0.25, 0.01, 100, 893},
};

TEST(GroupedInductance, AgreesWithTheExactSumAtEveryFineness) {
    for (const WoundCoilGeometry& coil : kSummableCoils) {
        const double exact = woundCoilInductance_uH(coil).value();
        for (const auto& [near_layers, near_turns] : {std::pair{2, 8}, {4, 16}, {8, 32}}) {
            // Far inside the 0.1 % the figure promises: the grouping is not an approximation of
            // the physics, only a way to add up the same pairs.
            EXPECT_LT(relativeError(groupedInductance_uH(coil, near_layers, near_turns), exact),
                      1e-6)
                << coil.core_diameter_in << ' ' << coil.wire_diameter_in << ' '
                << coil.turns_per_layer << 'x' << coil.layers << " near " << near_layers;
        }
    }
}

TEST(CoilInductanceFigure, SumsExactlyWhereAffordableAndByGroupsBeyond) {
    // Gauge 30 on the default bobbin: 99 layers are the last that are summed pair by pair, since
    // beyond that the grouped sum is the quicker. Both sides of the line give the exact sum's
    // figure, within far less than either's uncertainty.
    const WoundCoilGeometry last_summed{0.25, 0.01, 100, 99};
    const WoundCoilGeometry first_grouped{0.25, 0.01, 100, 100};
    ASSERT_LE(inductancePairEvaluations(last_summed), kMostExactPairs);
    ASSERT_GT(inductancePairEvaluations(first_grouped), kMostExactPairs);
    const InductanceFigure summed = coilInductance(last_summed);
    const InductanceFigure grouped = coilInductance(first_grouped);
    EXPECT_EQ(summed.method, InductanceMethod::FilamentSum);
    EXPECT_EQ(summed.inductance_uH, woundCoilInductance_uH(last_summed).value());
    EXPECT_EQ(summed.uncertainty, kFilamentSumUncertainty);
    EXPECT_EQ(grouped.method, InductanceMethod::GroupedSum);
    EXPECT_LT(relativeError(grouped.inductance_uH, woundCoilInductance_uH(first_grouped).value()),
              1e-6);
    EXPECT_LE(grouped.last_change, 1e-4);
    EXPECT_GE(grouped.uncertainty, kFilamentSumUncertainty);
    EXPECT_LT(grouped.uncertainty, 0.001);
}

TEST(CoilInductanceFigure, TheSlowestCoilsToSumExactlyAreGroupedToTheSameFigure) {
    // The coils whose exact sums took longest: near the most pairs it was ever attempted for, as
    // one turn a layer (gauge 40 on a winding length of one wire) and as 100 turns a layer
    // (gauge 30 on the default bobbin).
    for (const WoundCoilGeometry& coil :
         {WoundCoilGeometry{0.25, 0.0031, 1, 8943}, WoundCoilGeometry{0.25, 0.01, 100, 893}}) {
        const InductanceFigure figure = coilInductance(coil);
        const double exact = woundCoilInductance_uH(coil).value();
        EXPECT_EQ(figure.method, InductanceMethod::GroupedSum) << coil.layers;
        EXPECT_LT(relativeError(figure.inductance_uH, exact), 1e-6) << coil.layers;
        EXPECT_LT(relativeError(figure.inductance_uH, exact), figure.uncertainty) << coil.layers;
    }
    // 893 layers were once the last summed pair by pair, and one more left only Wheeler's
    // figure, 10 % off; the figure grows by about what one layer of 893 adds.
    const InductanceFigure layers_893 = coilInductance(WoundCoilGeometry{0.25, 0.01, 100, 893});
    const InductanceFigure layers_894 = coilInductance(WoundCoilGeometry{0.25, 0.01, 100, 894});
    EXPECT_NEAR(layers_893.inductance_uH, 1.19192e9, 0.00001e9);
    const double growth = layers_894.inductance_uH / layers_893.inductance_uH - 1;
    EXPECT_GT(growth, 0.002);
    EXPECT_LT(growth, 0.006);
}

TEST(CoilInductanceFigure, TheLargestCoilsTheEntriesAllowAreSummedByGroups) {
    // 100-inch core and length of the finest wire, the thickest wire on the thinnest core, both
    // at 32767 layers.
    for (const WoundCoilGeometry& coil : {WoundCoilGeometry{100, 0.0031, 32258, 32767},
                                          WoundCoilGeometry{0.01, 0.032, 3125, 32767}}) {
        const InductanceFigure figure = coilInductance(coil);
        EXPECT_EQ(figure.method, InductanceMethod::GroupedSum);
        EXPECT_TRUE(std::isfinite(figure.inductance_uH));
        EXPECT_LE(figure.last_change, 1e-4);
        // A deep, long coil is where Wheeler's formula is meant to be good to a few percent.
        EXPECT_LT(relativeError(wheelerInductance_uH(coil), figure.inductance_uH),
                  wheelerUncertainty(coil));
    }
}

TEST(CoilInductanceFigure, NoTurnsIsNoInductanceAndNoMethod) {
    for (const WoundCoilGeometry& coil :
         {WoundCoilGeometry{0.25, 0.01136, 88, 0}, WoundCoilGeometry{0.25, 0.01136, 0, 20}}) {
        const InductanceFigure figure = coilInductance(coil);
        EXPECT_EQ(figure.inductance_uH, 0);
        EXPECT_EQ(figure.method, InductanceMethod::None);
    }
}

TEST(WheelerUncertainty, BoundsWheelersErrorOverCoilsOfEveryShape) {
    // The stated uncertainty is an envelope of what was found; hold it against coils it was not
    // read from, between the table's points.
    int checked = 0;
    for (double core : {0.02, 0.1, 0.5, 2.0, 8.0}) {
        for (double wire : {0.0045, 0.0159, 0.0285}) {
            for (int turns : {1, 2, 7, 40, 150, 700}) {
                for (int layers : {1, 3, 12, 40, 150, 700}) {
                    const WoundCoilGeometry coil{core, wire, turns, layers};
                    const double grouped = groupedInductance_uH(coil, 4, 16);
                    const double error = relativeError(wheelerInductance_uH(coil), grouped);
                    EXPECT_LE(error, wheelerUncertainty(coil))
                        << core << ' ' << wire << ' ' << turns << 'x' << layers;
                    ++checked;
                }
            }
        }
    }
    EXPECT_EQ(checked, 540);
}

// Wheeler's error grows towards the upper edge of each band of shape (a deep coil with a spread
// of 1.94 to 2.00 was found 2.25 % off, outside a stated 2 %): coils drawn just below each edge,
// the hardest place for the band, must still fall within it.
TEST(WheelerUncertainty, HoldsAtTheUpperEdgeOfEveryBand) {
    std::mt19937_64 draw(20270104);
    const auto between = [&draw](double low, double high) {
        return std::exp(
            std::uniform_real_distribution<double>(std::log(low), std::log(high))(draw));
    };
    for (const double edge : {1.5, 2.0, 3.0, 4.0, 6.0, 8.0, 16.0, 32.0}) {
        int checked = 0;
        while (checked < 40) {
            const WoundCoilGeometry coil{between(0.01, 8), between(0.0031, 0.032),
                                         static_cast<std::int32_t>(std::lround(between(1, 3000))),
                                         static_cast<std::int32_t>(std::lround(between(1, 2000)))};
            const WheelerDimensions size = wheelerDimensions(coil);
            const double terms[] = {6 * size.mean_radius_in, 9 * size.length_in,
                                    10 * size.depth_in};
            const double spread = *std::max_element(std::begin(terms), std::end(terms)) /
                                  *std::min_element(std::begin(terms), std::end(terms));
            const double turns = static_cast<double>(coil.turns_per_layer) * coil.layers;
            if (spread > edge || spread < 0.97 * edge || turns > 1e6) {
                continue;
            }
            const double grouped = groupedInductance_uH(coil, 4, 16);
            EXPECT_LE(relativeError(wheelerInductance_uH(coil), grouped), wheelerUncertainty(coil))
                << "spread " << spread << ": " << coil.core_diameter_in << ' '
                << coil.wire_diameter_in << ' ' << coil.turns_per_layer << 'x' << coil.layers;
            ++checked;
        }
    }
}

TEST(WheelerUncertainty, IsSmallestWhereTheFormulasTermsAreEqual) {
    // 6 a = 9 b = 10 c: mean radius 1.5, length 1, depth 0.9 (a core of 2.1).
    const WoundCoilGeometry balanced{2.1, 0.01, 100, 90};
    const WoundCoilGeometry long_thin{0.25, 0.01, 3000, 1};
    const WoundCoilGeometry one_turn{2.0, 0.01, 1, 1};
    EXPECT_EQ(wheelerUncertainty(balanced), 0.02);
    EXPECT_GT(wheelerUncertainty(long_thin), 0.3);
    EXPECT_GT(wheelerUncertainty(one_turn), 0.3);
}

TEST(UncertaintyText, ShowsTwoSignificantPlacesAtMost) {
    struct Case {
        double uncertainty;
        const char* text;
    };
    for (const Case& c :
         {Case{0.0002, "\u00b10.02 %"}, Case{0.00021, "\u00b10.02 %"}, Case{0.0006, "\u00b10.06 %"},
          Case{0.02, "\u00b12.0 %"}, Case{0.065, "\u00b16.5 %"}, Case{0.27, "\u00b127 %"},
          Case{0.65, "\u00b165 %"}}) {
        EXPECT_EQ(uncertaintyText(c.uncertainty), c.text) << c.uncertainty;
    }
}

TEST(InductanceMethodName, NamesEachMethod) {
    EXPECT_STREQ(inductanceMethodName(InductanceMethod::FilamentSum), "summed over every turn");
    EXPECT_STREQ(inductanceMethodName(InductanceMethod::GroupedSum), "summed by turn groups");
    EXPECT_STREQ(inductanceMethodName(InductanceMethod::None), "no turns");
}

}  // namespace
}  // namespace keldravost
