#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "calculator/coil_entries.h"
#include "calculator/grid_inductance.h"
#include "calculator/wire_table.h"

namespace keldravost {

// A calculation the program will not carry out, told as a message box.
struct Refusal {
    std::string title;
    std::string text;
    // The entry refused, by its field name (CORE_DIA, LENGTH, WIRE_GAUGE, WINDINGS, DELAY), so
    // that a caller can say where its text came from.
    std::string entry;
};

// The nine result fields, as texts in their display patterns.
struct CoilResultTexts {
    std::string WIRE_DIA;       // ".00000"
    std::string STEPR;          // "#####"
    std::string WINDSPERLAYER;  // plain whole number
    std::string CAL_LAYERS;     // plain whole number
    std::string STEPS;          // "#####"
    std::string CAL_FEET;       // "####."
    std::string RESISTANCE;     // "####.0"
    std::string MAXVOLTAGE;     // "####.0"
    std::string CAL_DIA;        // "#.00", CAL_DIA(0) of the form
};

// What the calculation hands to the controller to wind.
struct WindingTargets {
    std::int32_t SLIDESTEPS_PER_WIND = 0;  // carriage steps per winder revolution
    std::int16_t STEP_RATIO = 0;           // carriage may step on winder steps that are multiples
    std::int32_t MAX_SLIDESTEPS = 0;       // carriage steps in one layer
    std::int32_t TOTAL_WINDINGS = 0;       // revolutions after which winding stops
    std::int16_t MILLISECOND_DELAY = 0;    // base wait per winder step, milliseconds
};

// COIL_WINDINGS on the bobbin drawing, in twips.
struct CoilDrawing {
    double top_twips = 0;  // may be a half twip
    std::int32_t height_twips = 0;
};

// Air-core inductance, microhenries.
struct InductanceEstimate {
    // Summed over every turn of the wound geometry, or for a coil too large for that, summed by
    // groups of turns to the same figure within a small fraction of its uncertainty. NaN only
    // when neither could be worked out (then only Wheeler's figure is there).
    double inductance_uH = 0;
    double inductance_wheeler_uH = 0;  // Wheeler's multilayer approximation, for comparison
    // Relative uncertainties (0.0002 is 0.02 %) and how the first figure was summed.
    double inductance_uncertainty = 0;
    double wheeler_uncertainty = 0;
    InductanceMethod method = InductanceMethod::None;

    // The figure a measured inductance is held against: the sum, else Wheeler's.
    double best_uH() const {
        return std::isnan(inductance_uH) ? inductance_wheeler_uH : inductance_uH;
    }
};

struct CoilCalculation {
    // The rewritten WIRE_GAUGE text (032 becomes 32). Present whenever the gauge was a number,
    // also when the range check then refused the calculation.
    std::optional<std::string> rewritten_gauge;

    // Set when the calculation was refused; then nothing below is meaningful and nothing else
    // on the panel or in the controller changes.
    std::optional<Refusal> refusal;

    CoilResultTexts results;
    std::string windings_text;  // WINDINGS rewritten to the whole-layer count
    WindingTargets targets;
    CoilDrawing drawing;
    InductanceEstimate estimates;

    // False when the calculation leaves no turn to wind; nothing_to_wind says why, for the panel.
    bool can_build = false;
    std::string nothing_to_wind;

    // The row of the wire table the calculation read, and what it read there.
    std::int16_t wire_row = 0;
    WireData wire;
    double resistance_ohms = 0;  // before rounding for RESISTANCE

    // The geometry the machine will wind, for the estimates.
    double wire_diameter_in = 0;
    std::int32_t turns_per_layer = 0;
    std::int32_t layers = 0;

    // The figures the result fields show rounded, as worked out (in single precision, as the
    // calculation works): for scripts that want numbers, not display texts.
    float wire_length_ft = 0;    // CAL_FEET
    float coil_diameter_in = 0;  // CAL_DIA, through the middle of the outermost layer
    // Over the outermost layer (the core and two wire diameters a layer): what must pass
    // between the flanges, as the design measures it.
    double outer_diameter_in = 0;
    double max_voltage_v = 0;  // MAXVOLTAGE, from the resistance as shown
};

// The whole coil calculation: a pure function of the entry texts.
CoilCalculation calculateCoil(const CoilEntries& entries);

// The entries as the panel shows them after the calculation: the gauge rewritten (032 is 32)
// and, when it went through, the turns rounded to whole layers.
CoilEntries entriesAsShown(CoilEntries typed, const CoilCalculation& calc);

// The same without the inductance (estimates stay empty), for callers that work it out their
// own way or not at all: a design tries many turn counts and needs each one's results quickly.
CoilCalculation calculateCoilWithoutInductance(const CoilEntries& entries);

}  // namespace keldravost
