/*
 * Builds lists of measured coils, passes them to fitCalibration and checks the correction factors,
 * counts and outliers that come back, then checks the sentences that report them. A coil's ratio
 * is its measured value over its estimate; a factor is the mean ratio of the coils kept, and its
 * spread is their sample deviation divided by that mean. Resistance is fitted separately for each
 * wire, inductance as a single figure. The two helpers fill in one quantity each, so a test can
 * feed either fit alone.
 */
#include "calculator/calibration_fit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace keldravost {
namespace {

// The inductance side stays at an estimate of 0 with no measurement, so the coil counts towards
// its wire's resistance only.
MeasuredCoil resistanceCoil(const char* wire, double estimate, double measured) {
    return MeasuredCoil{wire, estimate, measured, 0, std::nullopt, "r.kcoil"};
}

// Carries a wire name but no resistance measurement, so it must not add to the gauge 32 resistance
// count.
MeasuredCoil inductanceCoil(double estimate, double measured) {
    return MeasuredCoil{"gauge 32", 0, std::nullopt, estimate, measured, "l.kcoil"};
}

TEST(CalibrationFit, RecoversKnownFactorsWireByWire) {
    // Synthetic coils: gauge 32 measures 5 % high with +-1 % scatter, gauge 40 3 % low exactly,
    // the inductance 10 % low with +-2 %.
    const std::vector<MeasuredCoil> coils{
        resistanceCoil("gauge 32", 35.2, 35.2 * 1.05 * 0.99),
        resistanceCoil("gauge 32", 100, 100 * 1.05),
        resistanceCoil("gauge 32", 7.5, 7.5 * 1.05 * 1.01),
        resistanceCoil("gauge 40", 684, 684 * 0.97),
        resistanceCoil("gauge 40", 5000, 5000 * 0.97),
        inductanceCoil(10427, 10427 * 0.9 * 0.98),
        inductanceCoil(1e6, 1e6 * 0.9 * 1.02),
    };
    const Calibration calibration = fitCalibration(coils);
    struct Case {
        const char* wire;
        int coils;
        double factor, spread;
    };
    // For gauge 32 the ratios are 1.0395, 1.05 and 1.0605: mean 1.05, sample deviation 0.0105,
    // hence a spread of 0.01. The count of 3 also shows that the two inductance coils labelled
    // gauge 32 stay out of it.
    for (const Case& c : {Case{"gauge 32", 3, 1.05, 0.01}, Case{"gauge 40", 2, 0.97, 0}}) {
        ASSERT_TRUE(calibration.resistance_by_wire.contains(c.wire)) << c.wire;
        const CalibrationFactor& factor = calibration.resistance_by_wire.at(c.wire);
        EXPECT_EQ(factor.coils, c.coils) << c.wire;
        EXPECT_NEAR(factor.factor, c.factor, 1e-12) << c.wire;
        EXPECT_NEAR(factor.spread, c.spread, 1e-12) << c.wire;
    }
    // Stops the test here if there is no factor, since the lines below dereference the optional.
    ASSERT_TRUE(calibration.inductance);
    EXPECT_EQ(calibration.inductance->coils, 2);
    EXPECT_NEAR(calibration.inductance->factor, 0.9, 1e-12);
    // +-2 % of 0.9, two coils: the sample deviation is 0.018 sqrt(2), over 0.9.
    EXPECT_NEAR(calibration.inductance->spread, 0.02 * std::sqrt(2.0), 1e-12);
}

// Two resistance coils are given, but of different wires, and they are not pooled to reach the
// minimum of two. The counts are still reported, so a caller can say how many coils there were.
TEST(CalibrationFit, FewerThanTwoCoilsGiveNoFactor) {
    const Calibration calibration =
        fitCalibration({resistanceCoil("gauge 32", 35.2, 36), resistanceCoil("gauge 40", 684, 700),
                        inductanceCoil(10427, 10000)});
    EXPECT_TRUE(calibration.resistance_by_wire.empty());
    EXPECT_EQ(calibration.resistance_coils_by_wire.at("gauge 32"), 1);
    EXPECT_FALSE(calibration.inductance);
    EXPECT_EQ(calibration.inductance_coils, 1);
}

TEST(CalibrationFit, LeavesOutWhatCannotBeCompared) {
    // No estimate (a coil of no turns), an estimate that could not be worked out, a measurement
    // of 0: none of them says anything about the wire.
    const Calibration calibration =
        fitCalibration({resistanceCoil("gauge 32", 0, 3), resistanceCoil("gauge 32", NAN, 3),
                        resistanceCoil("gauge 32", 3, 0), resistanceCoil("gauge 32", 10, 11),
                        resistanceCoil("gauge 32", 10, 11)});
    ASSERT_TRUE(calibration.resistance_by_wire.contains("gauge 32"));
    // Two of the five coils remain, each with the ratio 11 / 10.
    EXPECT_EQ(calibration.resistance_by_wire.at("gauge 32").coils, 2);
    EXPECT_NEAR(calibration.resistance_by_wire.at("gauge 32").factor, 1.1, 1e-12);
}

// One mistyped measurement (1962 for 196.2 ohms) must not move a wire's factor: it is found
// against the median of its kind and named; coils that merely scatter are all kept.
TEST(CalibrationFit, LeavesOutAMeasurementFarFromTheOthersAndNamesIt) {
    // The factor is the mean of the kept ratios, not their median: 1.0, 1.0, 1.0 and 1.03 give
    // 4.03 / 4 = 1.0075. With only two coils both are kept, however far apart, giving (1 + 10) / 2
    // = 5.5.
    const struct {
        const char* what;
        std::vector<double> ratios;     // measured over estimated, one coil each
        std::vector<std::size_t> wild;  // which are left out
        double factor;                  // the mean of the rest
    } cases[] = {
        {"a slipped decimal point", {1.04, 1.05, 10.5, 1.06}, {2}, 1.05},
        {"a tenth of the value", {1.04, 0.105, 1.05, 1.06, 1.05}, {1}, 1.05},
        {"ordinary scatter", {0.97, 1.0, 1.03}, {}, 1.0},
        {"identical coils and one 5 % off", {1.0, 1.0, 1.0, 1.05}, {3}, 1.0},
        {"identical coils and one 3 % off, within what a meter tells",
         {1.0, 1.0, 1.0, 1.03},
         {},
         1.0075},
        {"two coils cannot tell which is wrong", {1.0, 10.0}, {}, 5.5},
    };
    for (const auto& c : cases) {
        std::vector<MeasuredCoil> coils;
        for (std::size_t i = 0; i < c.ratios.size(); ++i) {
            // An estimate of 100 makes the coil's ratio the table's value.
            MeasuredCoil coil = resistanceCoil("gauge 32", 100, 100 * c.ratios[i]);
            coil.source = "coil" + std::to_string(i) + ".kcoil";
            coils.push_back(coil);
        }
        const Calibration calibration = fitCalibration(coils);
        // Must hold before the loop indexes the outliers by the expected count.
        ASSERT_EQ(calibration.outliers.size(), c.wild.size()) << c.what;
        for (std::size_t i = 0; i < c.wild.size(); ++i) {
            EXPECT_EQ(calibration.outliers[i].source, "coil" + std::to_string(c.wild[i]) + ".kcoil")
                << c.what;
            EXPECT_EQ(calibration.outliers[i].quantity, "resistance") << c.what;
        }
        // The count per wire covers only the coils kept, so an outlier is taken off it.
        EXPECT_EQ(calibration.resistance_coils_by_wire.at("gauge 32"),
                  static_cast<int>(c.ratios.size() - c.wild.size()))
            << c.what;
        EXPECT_NEAR(calibration.resistance_by_wire.at("gauge 32").factor, c.factor, 1e-9) << c.what;
    }
    const CalibrationOutlier outlier{"relay.kcoil", "resistance", "gauge 32", 10.0, 1.05};
    EXPECT_EQ(outlierText(outlier),
              "left out relay.kcoil: its measured resistance is 10 times the estimate, far from "
              "the 1.05 of the other coils of gauge 32 (a mistyped measurement?)");
}

TEST(CalibratedText, SaysHowManyCoilsAndTheirSpreadOrWhyNot) {
    // The figure's text is printed as passed in, without applying the factor; when there is no
    // factor it is left out, as the "x" below shows.
    EXPECT_EQ(calibratedText(CalibrationFactor{7, 0.99, 0.02}, 7, "4960.0 ohm"),
              "calibrated from 7 coils: 4960.0 ohm \u00b12.0 %");
    EXPECT_EQ(calibratedText(std::nullopt, 1, "x"), "not calibrated: 1 measured coil, 2 needed");
    EXPECT_EQ(calibratedText(std::nullopt, 0, "x"), "not calibrated: 0 measured coils, 2 needed");
}

}  // namespace
}  // namespace keldravost
