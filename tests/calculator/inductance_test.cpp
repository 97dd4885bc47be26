#include "calculator/inductance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace keldravost {
namespace {

// Free space permeability in microhenries per inch, for the closed-form limits below.
constexpr double kMu0 = 4 * std::numbers::pi * 1e-7 * 0.0254 * 1e6;

double relativeError(double value, double reference) {
    return std::fabs(value - reference) / std::fabs(reference);
}

TEST(LoopMutualInductance, FarApartLoopsActAsDipoles) {
    // M -> mu0 pi r1^2 r2^2 / (2 z^3), with a relative correction of order (r / z)^2.
    struct Case {
        double r1, r2, z, tolerance;
    };
    for (const Case& c : {Case{1, 0.5, 100, 1e-3}, Case{1, 0.5, 1000, 1e-5},
                          Case{0.2, 0.3, 500, 1e-5}, Case{1, 1, 1e4, 1e-7}}) {
        const double dipole =
            kMu0 * std::numbers::pi * c.r1 * c.r1 * c.r2 * c.r2 / (2 * c.z * c.z * c.z);
        EXPECT_LT(relativeError(mutualInductanceLoops_uH(c.r1, c.r2, c.z), dipole), c.tolerance)
            << "r1 " << c.r1 << " r2 " << c.r2 << " z " << c.z;
    }
}

TEST(LoopMutualInductance, CloseLoopsFollowTheLogarithmicLimit) {
    // Two loops of radius R a small distance s apart, along the axis or side by side in one
    // plane: M -> mu0 R (ln(8R/s) - 2), with corrections of order (s/R) and smaller.
    struct Case {
        double r1, r2, z, tolerance;
    };
    const double R = 1;
    for (const Case& c : {Case{R, R, 1e-3, 1e-4}, Case{R, R, 1e-5, 1e-7},
                          Case{R, R * (1 + 1e-5), 0, 1e-4}, Case{2.5, 2.5, 2e-4, 1e-5}}) {
        const double s = std::hypot(c.r2 - c.r1, c.z);
        const double limit = kMu0 * c.r1 * (std::log(8 * c.r1 / s) - 2);
        EXPECT_LT(relativeError(mutualInductanceLoops_uH(c.r1, c.r2, c.z), limit), c.tolerance)
            << "s " << s;
    }
}

TEST(LoopMutualInductance, AgreesWithTheEllipticIntegralForm) {
    for (double r1 : {0.125, 0.5, 2.0}) {
        for (double r2 : {0.13, 0.6, 3.0}) {
            for (double z : {0.0, 0.01, 0.3, 2.0}) {
                EXPECT_LT(relativeError(mutualInductanceLoops_uH(r1, r2, z),
                                        mutualInductanceLoopsByEllipticIntegrals_uH(r1, r2, z)),
                          1e-10)
                    << r1 << ' ' << r2 << ' ' << z;
            }
        }
    }
}

TEST(LoopMutualInductance, IsSymmetricInTheTwoLoops) {
    EXPECT_DOUBLE_EQ(mutualInductanceLoops_uH(0.3, 0.7, 0.2),
                     mutualInductanceLoops_uH(0.7, 0.3, 0.2));
}

TEST(LoopSelfInductance, EqualsTheMutualAtTheWiresGeometricMeanDistance) {
    // A round wire's cross section has the geometric mean distance a e^(-1/4) from itself.
    for (double wire_radius : {1e-3, 1e-4}) {
        const double R = 1;
        EXPECT_LT(relativeError(loopSelfInductance_uH(R, wire_radius),
                                mutualInductanceLoops_uH(R, R, wire_radius * std::exp(-0.25))),
                  1e-5);
    }
}

TEST(WoundCoilInductance, EqualsTheSumOverEveryPairOfTurns) {
    // A few turns summed one pair at a time, as it stands physically: checks how often each
    // distinct pair geometry is counted.
    const WoundCoilGeometry coil{0.3, 0.02, 4, 3};
    double expected = 0;
    struct Turn {
        double radius, z;
    };
    std::vector<Turn> turns;
    for (int layer = 1; layer <= coil.layers; ++layer) {
        for (int k = 0; k < coil.turns_per_layer; ++k) {
            turns.push_back({coil.core_diameter_in / 2 + (layer - 0.5) * coil.wire_diameter_in,
                             k * coil.wire_diameter_in});
        }
    }
    for (const Turn& a : turns) {
        for (const Turn& b : turns) {
            expected += &a == &b ? loopSelfInductance_uH(a.radius, coil.wire_diameter_in / 2)
                                 : mutualInductanceLoopsByEllipticIntegrals_uH(
                                       a.radius, b.radius, std::fabs(a.z - b.z));
        }
    }
    const auto summed = woundCoilInductance_uH(coil);
    ASSERT_TRUE(summed);
    EXPECT_LT(relativeError(*summed, expected), 1e-9);
}

TEST(WoundCoilInductance, LongSingleLayerMatchesNagaokasCoefficient) {
    // Tabulated Nagaoka coefficients K(diameter / length) of a current sheet,
    // L = K mu0 pi R^2 N^2 / length, four digits. 5000 turns of fine wire over one inch make the
    // round-wire correction (the sum is a little lower than the sheet) about a tenth of a percent.
    struct Case {
        double diameter_over_length, nagaoka;
    };
    const double pitch = 0.0002;
    const int turns = 5000;
    const double length = turns * pitch;
    for (const Case& c : {Case{0.1, 0.9588}, Case{0.2, 0.9201}, Case{0.5, 0.8181},
                          Case{1.0, 0.6884}, Case{2.0, 0.5255}, Case{4.0, 0.3654}}) {
        const double radius = c.diameter_over_length * length / 2;
        const WoundCoilGeometry coil{2 * radius - pitch, pitch, turns, 1};
        const double sheet =
            c.nagaoka * kMu0 * std::numbers::pi * radius * radius * turns * turns / length;
        const auto summed = woundCoilInductance_uH(coil);
        ASSERT_TRUE(summed);
        EXPECT_LT(relativeError(*summed, sheet), 3e-3) << "D/l " << c.diameter_over_length;
    }
}

TEST(WoundCoilInductance, NearSquareCrossSectionIsWithinTwoPercentOfWheeler) {
    // Depth equal to length, and mean radius 1.5 times the depth; then a squat and a longer
    // winding with depth near its length.
    for (const WoundCoilGeometry& coil :
         {WoundCoilGeometry{0.4, 0.005, 40, 40}, WoundCoilGeometry{1.0, 0.01136, 25, 22},
          WoundCoilGeometry{0.25, 0.0031, 60, 60}}) {
        const auto summed = woundCoilInductance_uH(coil);
        ASSERT_TRUE(summed);
        EXPECT_LT(relativeError(*summed, wheelerInductance_uH(coil)), 0.02)
            << coil.core_diameter_in << ' ' << coil.wire_diameter_in;
    }
}

TEST(WoundCoilInductance, NoTurnsIsNoInductance) {
    EXPECT_EQ(woundCoilInductance_uH({0.25, 0.01136, 88, 0}), 0.0);
    EXPECT_EQ(woundCoilInductance_uH({0.25, 0.01136, 0, 20}), 0.0);
    EXPECT_EQ(wheelerInductance_uH({0.25, 0.01136, 88, 0}), 0.0);
}

TEST(WoundCoilInductance, CoilTooLargeToSumIsNotAttempted) {
    // 32767 layers of 323 turns: about 1.7e11 pair geometries.
    EXPECT_FALSE(woundCoilInductance_uH({0.25, 0.0031, 323, 32767}));
}

}  // namespace
}  // namespace keldravost
