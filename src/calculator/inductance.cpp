#include "calculator/inductance.h"

#include <cmath>
#include <numbers>

namespace keldravost {

namespace {

// The permeability of free space, 4 pi x 1e-7 H/m, in microhenries per inch.
constexpr double kMu0_uH_per_in = 4 * std::numbers::pi * 1e-7 * 0.0254 * 1e6;

// Maxwell's mutual inductance of two coaxial loops, from the two radii's sum and difference
// squared, their product, and the axial distance squared. With
//   rho = sqrt((r1 + r2)^2 + z^2), q = sqrt((r1 - r2)^2 + z^2), k^2 = 4 r1 r2 / rho^2,
//   M = mu0 sqrt(r1 r2) [(2/k - k) K(k) - (2/k) E(k)] = mu0 rho/2 [(2 - k^2) K - 2 E].
// The arithmetic-geometric mean of rho and q gives K and E together: K = pi rho / (2 AGM) and
// the bracket equals K / rho^2 times the sum over n >= 1 of 2^n c_n^2, so
//   M = mu0 pi (sum of 2^n c_n^2) / (4 AGM),
// a sum of positive terms that keeps full precision even for distant loops, whose M is tiny
// and where the textbook form cancels away most of its digits. c_1 = (rho - q) / 2 is worked
// as 2 r1 r2 / (rho + q) for that reason; later c_n are small next to the sum they add to, so
// the plain difference serves. Each pass squares the error: a handful of passes suffice.
inline double maxwellMutual_uH(double radius_sum_sq, double radius_difference_sq,
                               double radius_product, double distance_sq) {
    const double rho = std::sqrt(radius_sum_sq + distance_sq);
    const double q = std::sqrt(radius_difference_sq + distance_sq);
    double c = 2 * radius_product / (rho + q);
    double a = (rho + q) / 2;
    double g = std::sqrt(rho * q);
    double weight = 2;
    double sum = weight * c * c;
    for (int pass = 0; pass < 40 && c > 1e-9 * a; ++pass) {
        c = (a - g) / 2;
        const double next_g = std::sqrt(a * g);
        a = (a + g) / 2;
        g = next_g;
        weight *= 2;
        sum += weight * c * c;
    }
    return kMu0_uH_per_in * std::numbers::pi * sum / (2 * (a + g));
}

// Two layers' mutual inductances summed over the axial offsets first_offset .. turns - 1 (in
// pitches), each weighted by how many ordered pairs of turns lie that far apart: `turns` at
// offset 0 (only between two layers), 2 (turns - k) at offset k. Nearly all of the time of the
// whole sum goes here.
double layerPairSum_uH(double radius_sum_sq, double radius_difference_sq, double radius_product,
                       double pitch, std::int32_t first_offset, std::int32_t turns) {
    double total = 0;
    for (std::int32_t k = first_offset; k < turns; ++k) {
        const double z = k * pitch;
        const double count = k == 0 ? turns : 2.0 * (turns - k);
        total +=
            count * maxwellMutual_uH(radius_sum_sq, radius_difference_sq, radius_product, z * z);
    }
    return total;
}

}  // namespace

double mutualInductanceLoops_uH(double radius1_in, double radius2_in, double axial_distance_in) {
    const double sum = radius1_in + radius2_in;
    const double difference = radius1_in - radius2_in;
    return maxwellMutual_uH(sum * sum, difference * difference, radius1_in * radius2_in,
                            axial_distance_in * axial_distance_in);
}

double mutualInductanceLoopsByEllipticIntegrals_uH(double radius1_in, double radius2_in,
                                                   double axial_distance_in) {
    const double sum = radius1_in + radius2_in;
    const double k_sq =
        4 * radius1_in * radius2_in / (sum * sum + axial_distance_in * axial_distance_in);
    const double k = std::sqrt(k_sq);
    return kMu0_uH_per_in * std::sqrt(radius1_in * radius2_in) *
           ((2 / k - k) * std::comp_ellint_1(k) - 2 / k * std::comp_ellint_2(k));
}

double loopSelfInductance_uH(double loop_radius_in, double wire_radius_in) {
    return kMu0_uH_per_in * loop_radius_in * (std::log(8 * loop_radius_in / wire_radius_in) - 1.75);
}

std::int64_t inductancePairEvaluations(const WoundCoilGeometry& coil) {
    if (coil.layers <= 0 || coil.turns_per_layer <= 0) {
        return 0;
    }
    const std::int64_t layers = coil.layers;
    return layers * (layers + 1) / 2 * coil.turns_per_layer;
}

std::optional<double> woundCoilInductance_uH(const WoundCoilGeometry& coil) {
    const std::int64_t evaluations = inductancePairEvaluations(coil);
    if (evaluations == 0 || !(coil.wire_diameter_in > 0)) {
        return 0.0;
    }
    if (evaluations > kMaxInductanceEvaluations) {
        return std::nullopt;
    }
    const double pitch = coil.wire_diameter_in;
    const double wire_radius = coil.wire_diameter_in / 2;
    const std::int32_t turns = coil.turns_per_layer;
    const auto layerRadius = [&](std::int32_t layer) {
        return coil.core_diameter_in / 2 + (layer - 0.5) * coil.wire_diameter_in;
    };

    // Two turns of layers i and j with k pitches between them: in one layer k can be placed
    // (turns - k) ways; between two turns each of the two orders is a pair, and between two
    // layers both the layer order and the offset's sign double it again.
    double total = 0;
    for (std::int32_t i = 1; i <= coil.layers; ++i) {
        const double ri = layerRadius(i);
        total += turns * loopSelfInductance_uH(ri, wire_radius);
        for (std::int32_t j = i; j <= coil.layers; ++j) {
            const double rj = layerRadius(j);
            const double radius_sum_sq = (ri + rj) * (ri + rj);
            const double radius_difference_sq = (ri - rj) * (ri - rj);
            const double radius_product = ri * rj;
            // Turns side by side in one layer are at least a pitch apart; between two layers
            // offset 0 pairs too, and either layer may be the first of the pair.
            const double offsets = layerPairSum_uH(radius_sum_sq, radius_difference_sq,
                                                   radius_product, pitch, i == j ? 1 : 0, turns);
            total += (i == j ? 1.0 : 2.0) * offsets;
        }
    }
    return total;
}

double wheelerInductance_uH(const WoundCoilGeometry& coil) {
    if (coil.layers <= 0 || coil.turns_per_layer <= 0) {
        return 0;
    }
    const double depth = coil.layers * coil.wire_diameter_in;
    const double mean_radius = coil.core_diameter_in / 2 + depth / 2;
    const double length = coil.turns_per_layer * coil.wire_diameter_in;
    const double turns = static_cast<double>(coil.layers) * coil.turns_per_layer;
    return 0.8 * mean_radius * mean_radius * turns * turns /
           (6 * mean_radius + 9 * length + 10 * depth);
}

}  // namespace keldravost
