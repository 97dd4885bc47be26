#pragma once

#include <cstdint>
#include <optional>

namespace keldravost {

// Air-core inductance of the coil the machine winds, in microhenries, from lengths in inches.
//
// The winding is taken as it is laid: `layers` layers of `turns_per_layer` turns each, layer i
// (1 based) at radius core/2 + (i - 1/2) x wire diameter, the turns at one wire diameter pitch,
// every layer's turns at the same axial places. The inductance is the sum of every turn's
// self-inductance and the mutual inductance of every ordered pair of turns.
struct WoundCoilGeometry {
    double core_diameter_in = 0;
    double wire_diameter_in = 0;  // also the pitch of the turns and the depth of a layer
    std::int32_t turns_per_layer = 0;
    std::int32_t layers = 0;
    // The copper inside the insulation, for each turn's own inductance; 0 when the wire is laid
    // bare (then the wire diameter).
    double conductor_diameter_in = 0;

    double conductorRadius_in() const {
        return (conductor_diameter_in > 0 ? conductor_diameter_in : wire_diameter_in) / 2;
    }
};

// Mutual inductance of two coaxial circular filaments (Maxwell's formula), microhenries.
// mutualInductanceLoops_uH works it through the arithmetic-geometric mean, which gives the
// complete elliptic integrals together and keeps full precision for distant loops;
// mutualInductanceLoopsByEllipticIntegrals_uH through std::comp_ellint_1/2, slower, kept as
// the plain statement of the formula.
double mutualInductanceLoops_uH(double radius1_in, double radius2_in, double axial_distance_in);
double mutualInductanceLoopsByEllipticIntegrals_uH(double radius1_in, double radius2_in,
                                                   double axial_distance_in);

// Two layers of turns_per_layer turns at these radii: the mutual inductance of every ordered
// pair of one turn of each whose axial distance is first_offset .. end_offset - 1 pitches, each
// distance counted as often as it occurs (for two different layers, call with first_offset 0
// once per order of the layers).
double layerPairOffsetsSum_uH(double radius1_in, double radius2_in, double pitch_in,
                              std::int32_t first_offset, std::int32_t end_offset,
                              std::int32_t turns_per_layer);

// Self-inductance of one circular turn of round wire at low frequency, microhenries.
double loopSelfInductance_uH(double loop_radius_in, double wire_radius_in);

// How many distinct pair geometries the sum evaluates: each pair of layers (either order is the
// same geometry) at each axial offset, in pitches.
std::int64_t inductancePairEvaluations(const WoundCoilGeometry& coil);

// Above this many evaluations (seconds of work) the sum is not attempted.
inline constexpr std::int64_t kMaxInductanceEvaluations = 40'000'000;

// The summed inductance; 0 for a coil with no turns, nullopt for one too large to sum.
std::optional<double> woundCoilInductance_uH(const WoundCoilGeometry& coil);

// The three sizes of Wheeler's formula, inches: the winding's mean radius, its length along the
// axis and its depth.
struct WheelerDimensions {
    double mean_radius_in = 0;
    double length_in = 0;
    double depth_in = 0;
};
WheelerDimensions wheelerDimensions(const WoundCoilGeometry& coil);

// Wheeler's multilayer approximation, L = 0.8 a^2 N^2 / (6a + 9b + 10c) microhenries with a the
// mean radius, b the wound length and c the depth of the winding, in inches.
double wheelerInductance_uH(const WoundCoilGeometry& coil);

}  // namespace keldravost
