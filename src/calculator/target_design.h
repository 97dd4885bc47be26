#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calculator/coil_calculation.h"
#include "calculator/custom_wire.h"
#include "calculator/grid_inductance.h"

namespace keldravost {

// Designing a coil backwards: from the resistance, inductance or size wanted on a bobbin, the
// number of whole layers that comes nearest, as the machine winds them (the turns of a layer
// fixed by the winding length and the wire, the turns a whole number of layers).

// The bobbin: core, winding length and step delay as the entries give them (texts, read by the
// calculation as always), and, when known, the flanges' diameter (or the largest finished
// diameter wanted), inches.
struct Bobbin {
    CoilEntries entries;  // CORE_DIA, LENGTH and DELAY are read; the others are set per coil
    std::optional<double> max_diameter_in;
};

enum class TargetKind { Ohms, Microhenries, Fill };

struct DesignTarget {
    TargetKind kind = TargetKind::Ohms;
    double value = 0;  // ohms or microhenries; unused for Fill (the bobbin's max_diameter_in)
};

// One coil: a whole number of layers of a wire on the bobbin.
struct DesignedCoil {
    std::int32_t layers = 0;
    std::int32_t turns_per_layer = 0;
    std::int32_t turns = 0;
    double wire_feet = 0;
    double resistance_ohms = 0;
    std::optional<double> max_volts;  // the wire's largest current through the resistance
    double finished_diameter_in = 0;  // over the outermost layer
    InductanceFigure inductance;
    std::optional<bool> fits;  // within max_diameter_in; unknown without it
    WindingTargets targets;    // what the machine would wind
    // For a wire of the table, the entries that give this coil ("Use" puts them in the window).
    std::optional<CoilEntries> entries;
};

struct DesignAnswer {
    // Why there is no coil at all (no turn fits the winding length, no layer fits the flanges,
    // an entry the calculation refuses); then nothing else is set.
    std::string problem;
    // What the problem is of, for a caller to name the field to mend: an entry (by its field
    // name, CORE_DIA), or the flanges' diameter.
    std::string problem_entry;
    bool problem_of_flanges = false;
    // The target cannot be reached on this bobbin and wire: it lies beyond what fits (best is
    // then the largest coil there is room for), or below even one layer (best is that layer).
    bool out_of_reach = false;
    enum class Limit : std::uint8_t {
        None,
        Flanges,     // the most layers between the flanges
        LayerCount,  // the most layers the layer count holds (kMostLayers)
        OneLayer,    // the target is nearer no layer at all than one
    };
    Limit limit = Limit::None;
    // When out of reach: what stops it and what would reach it, for the operator.
    std::string reach_text;
    std::optional<DesignedCoil> fewer;  // one layer less, when there is one
    std::optional<DesignedCoil> best;
    std::optional<DesignedCoil> more;  // one layer more, when it fits
};

// The most layers the calculation takes.
inline constexpr std::int32_t kMostLayers = 32767;

// The coil of `layers` layers of the wire, its inductance the one the calculation shows.
DesignedCoil designedCoil(const Bobbin& bobbin, const WireProperties& wire, std::int32_t layers);

DesignAnswer solveForTarget(const Bobbin& bobbin, const WireProperties& wire,
                            const DesignTarget& target);

// A designed coil's figures as the design's tables show them: "5004.0 ohm", "10.43 mH ±0.02 %",
// "7.770 in", "yes" / "no" / "-" (no flanges given), "2652.1 V" or "-", "30494" (feet).
struct DesignedCoilTexts {
    std::string resistance;
    std::string inductance;
    std::string finished_diameter;
    std::string fits;
    std::string max_volts;
    std::string wire_feet;
};
DesignedCoilTexts designedCoilTexts(const DesignedCoil& coil);

// The same target over every gauge of the table: the answer of each gauge, 20 to 40 in order,
// without the neighbouring layer counts.
struct GaugeAnswer {
    int gauge = 0;
    DesignAnswer answer;
};
std::vector<GaugeAnswer> solveOverGauges(const Bobbin& bobbin, const DesignTarget& target);

}  // namespace keldravost
