#include "calculator/coil_calculation.h"

#include <cmath>
#include <limits>

#include "calculator/display_pattern.h"
#include "calculator/inductance.h"
#include "calculator/machine_constants.h"
#include "calculator/number_text.h"
#include "calculator/wire_table.h"

namespace keldravost {

namespace {

// Pi as the wire length has always been worked out with.
constexpr double kPi = 3.14159265358979;

// The message box title of each entry's refusals, with the entry it names.
struct RefusedEntry {
    const char* title;
    Entry entry;
};
constexpr RefusedEntry kGauge{"ILLEGAL WIRE GAUGE", Entry::WIRE_GAUGE};
constexpr RefusedEntry kCore{"ILLEGAL CORE DIAMETER", Entry::CORE_DIA};
constexpr RefusedEntry kLength{"ILLEGAL WINDING LENGTH", Entry::LENGTH};
constexpr RefusedEntry kTurns{"ILLEGAL NUMBER OF TURNS", Entry::WINDINGS};
constexpr RefusedEntry kDelay{"ILLEGAL DELAY", Entry::DELAY};

// Beyond any coil this machine can hold, and far enough that no real one is refused: a core
// of 99999999999 inches is a slip of the keyboard, not a coil, and its 46 trillion feet of wire
// would only hide the mistake.
constexpr double kSmallestCoreIn = 0.01;
constexpr double kLargestCoreIn = 100;
constexpr double kLongestLengthIn = 100;

CoilCalculation refused(CoilCalculation calculation, const RefusedEntry& entry, std::string text) {
    calculation.refusal =
        Refusal{entry.title, std::move(text), std::string(entryField(entry.entry).name)};
    return calculation;
}

// The entries converted once, after every check that can refuse them.
struct CheckedEntries {
    double gauge = 0;     // as rewritten
    double core_in = 0;   // CORE_DIA as double
    float length_in = 0;  // LENGTH as single
    float turns = 0;      // WINDINGS as single
    std::int16_t delay_ms = 0;
};

}  // namespace

namespace {

CoilCalculation calculate(const CoilEntries& entries, bool with_inductance) {
    CoilCalculation calc;

    // --- The gauge: rewritten through single precision, then range-checked ------------------
    const std::optional<float> gauge_single = textToSingle(entries[Entry::WIRE_GAUGE]);
    if (!gauge_single) {
        return refused(calc, kGauge, "Wire gauge must be a number from 20 to 40");
    }
    CheckedEntries in;
    if (std::isfinite(*gauge_single)) {
        calc.rewritten_gauge = singleToText(*gauge_single);
        in.gauge = textToDouble(*calc.rewritten_gauge).value_or(0);
    } else {
        in.gauge = static_cast<double>(*gauge_single);
    }
    if (!(in.gauge >= kLowestGauge && in.gauge <= kHighestGauge)) {
        return refused(calc, kGauge, "Wire gauge must be between 20 and 40 inclusive");
    }

    // --- The other entries: numbers of the right kind and size ------------------------------
    const std::optional<double> core = textToDouble(entries[Entry::CORE_DIA]);
    if (!core) {
        return refused(calc, kCore, "Core diameter must be a number, in inches");
    }
    if (!(*core > 0)) {
        return refused(calc, kCore, "Core diameter must be more than 0 inches");
    }
    if (!(*core <= kLargestCoreIn)) {
        return refused(calc, kCore,
                       "Core diameter is too large: enter at most 100 inches (a core from 0.01 "
                       "to 100 inches)");
    }
    if (*core < kSmallestCoreIn) {
        return refused(calc, kCore,
                       "Core diameter is too small: enter at least 0.01 inches (a core from 0.01 "
                       "to 100 inches)");
    }
    in.core_in = *core;

    const std::optional<float> length = textToSingle(entries[Entry::LENGTH]);
    if (!length) {
        return refused(calc, kLength, "Winding length must be a number, in inches");
    }
    if (!(*length > 0)) {
        return refused(calc, kLength, "Winding length must be more than 0 inches");
    }
    if (!(*length <= kLongestLengthIn)) {
        return refused(calc, kLength,
                       "Winding length is too large: enter at most 100 inches between the "
                       "flanges");
    }
    in.length_in = *length;

    const std::optional<float> turns = textToSingle(entries[Entry::WINDINGS]);
    if (!turns) {
        return refused(calc, kTurns, "Number of turns must be a number");
    }
    if (*turns < 0) {
        // Also when it would round to no layer at all: -1 is a mistake, not a short coil.
        return refused(calc, kTurns, "Number of turns must not be negative");
    }
    if (!std::isfinite(*turns)) {
        return refused(calc, kTurns, "Number of turns is too large");
    }
    in.turns = *turns;

    const std::optional<double> delay = textToDouble(entries[Entry::DELAY]);
    if (!delay) {
        return refused(calc, kDelay, "Delay must be a number of milliseconds");
    }
    const std::optional<std::int16_t> delay_ms = roundToInt16(*delay);
    if (!delay_ms) {
        // The field holds 16 bits, but an operator needs to hear what winds, not the type's range.
        return refused(calc, kDelay,
                       *delay > 0 ? "Delay is too long: enter at most 32767 milliseconds"
                                  : "Delay is far below 0: enter 1 to 32767 milliseconds to wind");
    }
    in.delay_ms = *delay_ms;

    // --- The row of the wire table ----------------------------------------------------------
    // A fractional gauge goes to the nearest whole gauge, so the row always starts on a
    // diameter and never reads a resistance or a current as one.
    const int whole_gauge = static_cast<int>(std::nearbyint(in.gauge));
    const std::int16_t wire_row = wireTableRow(whole_gauge);
    const WireData wire = readWireRow(wire_row);
    const float d = wire.diameter_in;

    // --- Carriage steps per turn and the carriage's step ratio ------------------------------
    const float steps_per_wind_exact = d / machine::INCH_PER_STEP;
    const std::int16_t steps_per_wind = roundToInt16(steps_per_wind_exact).value_or(0);
    // Every diameter of the table is at least a few carriage steps, so the divisor is never 0.
    const auto step_ratio = steps_per_wind > 0
                                ? static_cast<std::int16_t>(std::trunc(
                                      static_cast<double>(machine::STEPSPERREV) / steps_per_wind))
                                : std::int16_t{0};

    // --- Turns per layer, layers, the whole-layer turn count --------------------------------
    const float turns_per_layer_exact = in.length_in / d;
    const std::optional<std::int32_t> turns_per_layer = roundToInt32(turns_per_layer_exact);
    if (!turns_per_layer) {
        return refused(calc, kLength, "Winding length is too large: enter it in inches");
    }
    const std::int32_t w = *turns_per_layer;
    if (w == 0) {
        return refused(calc, kLength,
                       "Winding length is shorter than half a wire diameter, so no turn fits: "
                       "enter a longer winding length, in inches");
    }
    const std::int64_t max_slide_steps = static_cast<std::int64_t>(w) * steps_per_wind;
    if (max_slide_steps > std::numeric_limits<std::int32_t>::max()) {
        return refused(calc, kLength,
                       "Winding length is too large: the carriage steps of one layer must not "
                       "exceed 2147483647");
    }

    const double layers_exact = static_cast<double>(in.turns) / w;
    const double layers_rounded = std::nearbyint(layers_exact);
    if (layers_rounded < 0) {
        return refused(calc, kTurns, "Number of turns must not be negative");
    }
    const std::optional<std::int16_t> layer_count = roundToInt16(layers_exact);
    if (!layer_count) {
        return refused(calc, kTurns,
                       "Number of turns is too large: at most 32767 layers can be wound. Enter "
                       "fewer turns or a longer winding length");
    }
    const std::int16_t n = *layer_count;
    const std::optional<std::int32_t> total_windings = roundToInt32(static_cast<double>(n) * w);
    if (!total_windings) {
        return refused(calc, kTurns, "Number of turns is too large: at most 2147483647");
    }

    // --- Wire length, layer by layer; D ends as the diameter through the outermost layer ---
    float feet = 0;
    float layer_dia = 0;
    for (std::int32_t i = 1; i <= n; ++i) {
        // (i - 1) x d x 2 in single precision, added to the core diameter in double.
        const float build_in = static_cast<float>(i - 1) * d * 2.0f;
        const std::optional<float> dia = toSingle(in.core_in + static_cast<double>(build_in));
        const std::optional<float> next_feet =
            dia ? toSingle(static_cast<double>(*dia) * kPi * w / 12 + static_cast<double>(feet))
                : std::nullopt;
        if (!next_feet) {
            return refused(calc, kCore,
                           "Core diameter is too large for the wire length to be worked out: "
                           "enter it in inches");
        }
        layer_dia = *dia;
        feet = *next_feet;
    }
    const float resistance = feet * wire.ohms_per_1000_ft / 1000.0f;
    if (!std::isfinite(resistance)) {
        return refused(calc, kCore,
                       "Core diameter is too large for the resistance to be worked out: "
                       "enter it in inches");
    }

    // --- The bobbin drawing: the coil body's height in proportion to the core's -------------
    // The bobbin picture draws the core kCoreDrawingHeightTwips high from kCoreDrawingTopTwips
    // down; the coil body is drawn over it, centred on it.
    constexpr double kCoreDrawingHeightTwips = 250;
    constexpr double kCoreDrawingTopTwips = 510;
    const std::optional<std::int32_t> height =
        roundToInt32(static_cast<double>(layer_dia) / in.core_in * kCoreDrawingHeightTwips);
    if (!height) {
        return refused(calc, kCore, "Core diameter is too small for this coil: enter it in inches");
    }

    // --- Every check passed: the results -----------------------------------------------------
    CoilResultTexts& results = calc.results;
    results.WIRE_DIA = formatWithPattern(d, ".00000");
    results.STEPR = formatWithPattern(step_ratio, "#####");
    results.WINDSPERLAYER = wholeToText(w);
    results.CAL_LAYERS = wholeToText(n);
    results.STEPS = formatWithPattern(static_cast<double>(max_slide_steps), "#####");
    results.CAL_FEET = formatWithPattern(feet, "####.");
    results.RESISTANCE = formatWithPattern(resistance, "####.0");
    // The voltage limit is worked from the resistance as shown, not from the exact one.
    const double shown_resistance = textToDouble(results.RESISTANCE).value_or(0);
    calc.max_voltage_v = shown_resistance * static_cast<double>(wire.max_amps);
    results.MAXVOLTAGE = formatWithPattern(calc.max_voltage_v, "####.0");
    results.CAL_DIA = formatWithPattern(layer_dia, "#.00");
    calc.windings_text = wholeToText(*total_windings);

    calc.targets.SLIDESTEPS_PER_WIND = steps_per_wind;
    calc.targets.STEP_RATIO = step_ratio;
    calc.targets.MAX_SLIDESTEPS = static_cast<std::int32_t>(max_slide_steps);
    calc.targets.TOTAL_WINDINGS = *total_windings;
    calc.targets.MILLISECOND_DELAY = in.delay_ms;

    calc.drawing.height_twips = *height;
    calc.drawing.top_twips =
        kCoreDrawingTopTwips - (static_cast<double>(*height) - kCoreDrawingHeightTwips) / 2;

    calc.wire_row = wire_row;
    calc.wire = wire;
    calc.resistance_ohms = resistance;
    calc.wire_diameter_in = d;
    calc.turns_per_layer = w;
    calc.layers = n;
    calc.wire_length_ft = feet;
    calc.coil_diameter_in = layer_dia;

    const WoundCoilGeometry geometry{in.core_in, static_cast<double>(d), w, n};
    // With no turn to wind the loop would never reach its target, so the build stays off.
    calc.can_build = *total_windings > 0;
    if (!calc.can_build) {
        calc.nothing_to_wind = "Nothing to wind: fewer turns than half a layer. Enter more turns.";
    }
    if (!with_inductance) {
        return calc;
    }
    const InductanceFigure inductance = coilInductance(geometry);
    calc.estimates.inductance_uH = inductance.inductance_uH;
    calc.estimates.inductance_uncertainty = inductance.uncertainty;
    calc.estimates.method = inductance.method;
    calc.estimates.inductance_wheeler_uH = wheelerInductance_uH(geometry);
    calc.estimates.wheeler_uncertainty = wheelerUncertainty(geometry);
    return calc;
}

}  // namespace

CoilCalculation calculateCoil(const CoilEntries& entries) {
    return calculate(entries, true);
}

CoilCalculation calculateCoilWithoutInductance(const CoilEntries& entries) {
    return calculate(entries, false);
}

CoilEntries entriesAsShown(CoilEntries typed, const CoilCalculation& calc) {
    if (calc.rewritten_gauge) {
        typed[Entry::WIRE_GAUGE] = *calc.rewritten_gauge;
    }
    if (!calc.refusal) {
        typed[Entry::WINDINGS] = calc.windings_text;
    }
    return typed;
}

}  // namespace keldravost
