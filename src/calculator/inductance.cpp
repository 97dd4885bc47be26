#include "calculator/inductance.h"

#include <cmath>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// the plain difference serves. Each pass squares c_n / a_n, and once it is below 1e-7 the terms
// left add less than c_n^2 / (8 a_n^2), about 1e-15 of the sum: a handful of passes suffice.
inline double maxwellMutual_uH(double radius_sum_sq, double radius_difference_sq,
                               double radius_product, double distance_sq) {
    const double rho = std::sqrt(radius_sum_sq + distance_sq);
    const double q = std::sqrt(radius_difference_sq + distance_sq);
    double c = 2 * radius_product / (rho + q);
    double a = (rho + q) / 2;
    double g = std::sqrt(rho * q);
    double weight = 2;
    double sum = weight * c * c;
    for (int pass = 0; pass < 40 && c > 1e-7 * a; ++pass) {
        c = (a - g) / 2;
        const double next_g = std::sqrt(a * g);
        a = (a + g) / 2;
        g = next_g;
        weight *= 2;
        sum += weight * c * c;
    }
    return kMu0_uH_per_in * std::numbers::pi * sum / (2 * (a + g));
}

// How many ordered pairs of turns lie k pitches apart between two layers (k = 0 happens only
// between two different layers): one per turn at offset 0, 2 (turns - k) at offset k.
inline double pairsAtOffset(std::int32_t k, std::int32_t turns) {
    return k == 0 ? turns : 2.0 * (turns - k);
}

// Two layers' mutual inductances summed over the axial offsets first_offset .. end_offset - 1
// (in pitches), each weighted by pairsAtOffset. Nearly all of the time of the whole sum goes here,
// so where the processor has two-lane double arithmetic (every x86-64 has SSE2) two offsets
// go through the AGM side by side; neighbouring offsets need about the same number of passes,
// and a lane that has converged takes its extra passes unharmed.
double layerPairSum_uH(double radius_sum_sq, double radius_difference_sq, double radius_product,
                       double pitch, std::int32_t first_offset, std::int32_t end_offset,
                       std::int32_t turns) {
    double total = 0;
    std::int32_t k = first_offset;
#if defined(__SSE2__)
    const __m128d two = _mm_set1_pd(2);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d threshold = _mm_set1_pd(1e-7);
    __m128d lanes_total = _mm_setzero_pd();
    for (; k + 1 < end_offset; k += 2) {
        const __m128d z = _mm_set_pd((k + 1) * pitch, k * pitch);
        const __m128d z_sq = _mm_mul_pd(z, z);
        const __m128d rho = _mm_sqrt_pd(_mm_add_pd(_mm_set1_pd(radius_sum_sq), z_sq));
        const __m128d q = _mm_sqrt_pd(_mm_add_pd(_mm_set1_pd(radius_difference_sq), z_sq));
        const __m128d rho_plus_q = _mm_add_pd(rho, q);
        __m128d c = _mm_div_pd(_mm_set1_pd(2 * radius_product), rho_plus_q);
        __m128d a = _mm_mul_pd(rho_plus_q, half);
        __m128d g = _mm_sqrt_pd(_mm_mul_pd(rho, q));
        __m128d weight = two;
        __m128d sum = _mm_mul_pd(weight, _mm_mul_pd(c, c));
        for (int pass = 0;
             pass < 40 && _mm_movemask_pd(_mm_cmpgt_pd(c, _mm_mul_pd(threshold, a))) != 0; ++pass) {
            c = _mm_mul_pd(_mm_sub_pd(a, g), half);
            const __m128d next_g = _mm_sqrt_pd(_mm_mul_pd(a, g));
            a = _mm_mul_pd(_mm_add_pd(a, g), half);
            g = next_g;
            weight = _mm_mul_pd(weight, two);
            sum = _mm_add_pd(sum, _mm_mul_pd(weight, _mm_mul_pd(c, c)));
        }
        const __m128d count = _mm_set_pd(pairsAtOffset(k + 1, turns), pairsAtOffset(k, turns));
        lanes_total = _mm_add_pd(lanes_total, _mm_div_pd(_mm_mul_pd(count, sum), _mm_add_pd(a, g)));
    }
    double lanes[2];
    _mm_storeu_pd(lanes, lanes_total);
    total = (lanes[0] + lanes[1]) * kMu0_uH_per_in * std::numbers::pi / 2;
#endif
    for (; k < end_offset; ++k) {
        const double z = k * pitch;
        total += pairsAtOffset(k, turns) *
                 maxwellMutual_uH(radius_sum_sq, radius_difference_sq, radius_product, z * z);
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

double layerPairOffsetsSum_uH(double radius1_in, double radius2_in, double pitch_in,
                              std::int32_t first_offset, std::int32_t end_offset,
                              std::int32_t turns_per_layer) {
    const double sum = radius1_in + radius2_in;
    const double difference = radius1_in - radius2_in;
    return layerPairSum_uH(sum * sum, difference * difference, radius1_in * radius2_in, pitch_in,
                           first_offset, end_offset, turns_per_layer);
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
    const double wire_radius = coil.conductorRadius_in();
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
            const double offsets =
                layerPairSum_uH(radius_sum_sq, radius_difference_sq, radius_product, pitch,
                                i == j ? 1 : 0, turns, turns);
            total += (i == j ? 1.0 : 2.0) * offsets;
        }
    }
    return total;
}

WheelerDimensions wheelerDimensions(const WoundCoilGeometry& coil) {
    const double depth = coil.layers * coil.wire_diameter_in;
    return WheelerDimensions{coil.core_diameter_in / 2 + depth / 2,
                             coil.turns_per_layer * coil.wire_diameter_in, depth};
}

double wheelerInductance_uH(const WoundCoilGeometry& coil) {
    if (coil.layers <= 0 || coil.turns_per_layer <= 0) {
        return 0;
    }
    const WheelerDimensions size = wheelerDimensions(coil);
    const double turns = static_cast<double>(coil.layers) * coil.turns_per_layer;
    return 0.8 * size.mean_radius_in * size.mean_radius_in * turns * turns /
           (6 * size.mean_radius_in + 9 * size.length_in + 10 * size.depth_in);
}

}  // namespace keldravost
