#include "calculator/inductance.h"

#include <cmath>
#include <numbers>

namespace keldravost {

namespace {

// The permeability of free space, 4 pi x 1e-7 H/m, in microhenries per inch.
constexpr double kMu0_uH_per_in = 4 * std::numbers::pi * 1e-7 * 0.0254 * 1e6;

// Maxwell's mutual inductance given the two radii's sum and difference squared and the axial
// distance squared. With k^2 = 4 r1 r2 / rho^2, rho^2 = (r1 + r2)^2 + z^2,
//   M = mu0 sqrt(r1 r2) [(2/k - k) K(k) - (2/k) E(k)] = mu0 rho/2 [(2 - k^2) K - 2 E].
// The AGM of 1 and k' = sqrt(1 - k^2) gives K = pi / (2 AGM) and E through the sums of its
// c_n; the bracket then equals K * sum over n >= 1 of 2^n c_n^2, a sum of positive terms that
// loses nothing to cancellation even when the loops are far apart and M is tiny.
inline double maxwellMutual_uH(double radius_sum_sq, double radius_difference_sq,
                               double distance_sq, double radius_product) {
    const double rho_sq = radius_sum_sq + distance_sq;
    const double k_sq = 4 * radius_product / rho_sq;
    const double k_prime = std::sqrt((radius_difference_sq + distance_sq) / rho_sq);

    // c_1 = (1 - k') / 2, written without the subtraction.
    double c = k_sq / (2 * (1 + k_prime));
    double a = (1 + k_prime) / 2;
    double g = std::sqrt(k_prime);
    double weight = 2;
    double sum = weight * c * c;
    // c_(n+1) = c_n^2 / (4 a_(n+1)) converges quadratically: a handful of passes at most.
    for (int pass = 0; pass < 40; ++pass) {
        const double next_a = (a + g) / 2;
        g = std::sqrt(a * g);
        c = c * c / (4 * next_a);
        a = next_a;
        weight *= 2;
        const double term = weight * c * c;
        sum += term;
        if (term <= 1e-17 * sum) {
            break;
        }
    }
    const double complete_k = std::numbers::pi / (a + g);
    return kMu0_uH_per_in * std::sqrt(rho_sq) / 2 * complete_k * sum;
}

}  // namespace

double mutualInductanceLoops_uH(double radius1_in, double radius2_in, double axial_distance_in) {
    const double sum = radius1_in + radius2_in;
    const double difference = radius1_in - radius2_in;
    return maxwellMutual_uH(sum * sum, difference * difference,
                            axial_distance_in * axial_distance_in, radius1_in * radius2_in);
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
            const double layer_pair_factor = i == j ? 1.0 : 2.0;
            double offsets = 0;
            if (i != j) {
                offsets += turns *
                           maxwellMutual_uH(radius_sum_sq, radius_difference_sq, 0, radius_product);
            }
            for (std::int32_t k = 1; k < turns; ++k) {
                const double z = k * pitch;
                offsets +=
                    2.0 * (turns - k) *
                    maxwellMutual_uH(radius_sum_sq, radius_difference_sq, z * z, radius_product);
            }
            total += layer_pair_factor * offsets;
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
