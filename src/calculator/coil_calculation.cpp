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

std::optional<Refusal> refusal(const RefusedEntry& entry, std::string text) {
    return Refusal{entry.title, std::move(text), std::string(entryField(entry.entry).name)};
}

// The entries converted once, after every check that can refuse them.
struct CheckedEntries {
    double gauge = 0;     // as rewritten
    double core_in = 0;   // CORE_DIA as double
    float length_in = 0;  // LENGTH as single
    float turns = 0;      // WINDINGS as single
    std::int16_t delay_ms = 0;
};

// The gauge is rewritten through single precision (the window shows the rewritten text), then
// range-checked.
std::optional<Refusal> checkGauge(const std::string& text, std::optional<std::string>& rewritten,
                                  CheckedEntries& in) {
    const std::optional<float> gauge_single = textToSingle(text);
    if (!gauge_single) {
        return refusal(kGauge, "Wire gauge must be a number from 20 to 40");
    }
    if (std::isfinite(*gauge_single)) {
        rewritten = singleToText(*gauge_single);
        in.gauge = textToDouble(*rewritten).value_or(0);
    } else {
        in.gauge = static_cast<double>(*gauge_single);
    }
    if (!(in.gauge >= kLowestGauge && in.gauge <= kHighestGauge)) {
        return refusal(kGauge, "Wire gauge must be between 20 and 40 inclusive");
    }
    return std::nullopt;
}

std::optional<Refusal> checkCore(const std::string& text, CheckedEntries& in) {
    const std::optional<double> core = textToDouble(text);
    if (!core) {
        return refusal(kCore, "Core diameter must be a number, in inches");
    }
    if (!(*core > 0)) {
        return refusal(kCore, "Core diameter must be more than 0 inches");
    }
    if (!(*core <= kLargestCoreIn)) {
        return refusal(kCore,
                       "Core diameter is too large: enter at most 100 inches (a core from 0.01 "
                       "to 100 inches)");
    }
    if (*core < kSmallestCoreIn) {
        return refusal(kCore,
                       "Core diameter is too small: enter at least 0.01 inches (a core from 0.01 "
                       "to 100 inches)");
    }
    in.core_in = *core;
    return std::nullopt;
}

std::optional<Refusal> checkLength(const std::string& text, CheckedEntries& in) {
    const std::optional<float> length = textToSingle(text);
    if (!length) {
        return refusal(kLength, "Winding length must be a number, in inches");
    }
    if (!(*length > 0)) {
        return refusal(kLength, "Winding length must be more than 0 inches");
    }
    if (!(*length <= kLongestLengthIn)) {
        return refusal(kLength,
                       "Winding length is too large: enter at most 100 inches between the "
                       "flanges");
    }
    in.length_in = *length;
    return std::nullopt;
}

std::optional<Refusal> checkTurns(const std::string& text, CheckedEntries& in) {
    const std::optional<float> turns = textToSingle(text);
    if (!turns) {
        return refusal(kTurns, "Number of turns must be a number");
    }
    if (*turns < 0) {
        // Also when it would round to no layer at all: -1 is a mistake, not a short coil.
        return refusal(kTurns, "Number of turns must not be negative");
    }
    if (!std::isfinite(*turns)) {
        return refusal(kTurns, "Number of turns is too large");
    }
    in.turns = *turns;
    return std::nullopt;
}

std::optional<Refusal> checkDelay(const std::string& text, CheckedEntries& in) {
    const std::optional<double> delay = textToDouble(text);
    if (!delay) {
        return refusal(kDelay, "Delay must be a number of milliseconds");
    }
    const std::optional<std::int16_t> delay_ms = roundToInt16(*delay);
    if (!delay_ms) {
        // The field holds 16 bits, but an operator needs to hear what winds, not the type's range.
        return refusal(kDelay, *delay > 0
                                   ? "Delay is too long: enter at most 32767 milliseconds"
                                   : "Delay is far below 0: enter 1 to 32767 milliseconds to wind");
    }
    in.delay_ms = *delay_ms;
    return std::nullopt;
}

// Every entry, in the order the window has always refused them.
std::optional<Refusal> checkEntries(const CoilEntries& entries,
                                    std::optional<std::string>& rewritten_gauge,
                                    CheckedEntries& in) {
    if (auto refused = checkGauge(entries[Entry::WIRE_GAUGE], rewritten_gauge, in)) {
        return refused;
    }
    if (auto refused = checkCore(entries[Entry::CORE_DIA], in)) {
        return refused;
    }
    if (auto refused = checkLength(entries[Entry::LENGTH], in)) {
        return refused;
    }
    if (auto refused = checkTurns(entries[Entry::WINDINGS], in)) {
        return refused;
    }
    return checkDelay(entries[Entry::DELAY], in);
}

// How the wire lies on the core: carriage steps per turn, turns per layer, whole layers.
struct Layering {
    std::int16_t steps_per_wind = 0;
    std::int16_t step_ratio = 0;
    std::int32_t turns_per_layer = 0;  // w
    std::int64_t max_slide_steps = 0;
    std::int16_t layers = 0;  // n
    std::int32_t total_windings = 0;
};

std::optional<Refusal> layTheWire(const CheckedEntries& in, float d, Layering& lay) {
    const float steps_per_wind_exact = d / machine::INCH_PER_STEP;
    lay.steps_per_wind = roundToInt16(steps_per_wind_exact).value_or(0);
    // Every diameter of the table is at least a few carriage steps, so the divisor is never 0.
    lay.step_ratio = lay.steps_per_wind > 0
                         ? static_cast<std::int16_t>(std::trunc(
                               static_cast<double>(machine::STEPSPERREV) / lay.steps_per_wind))
                         : std::int16_t{0};

    const float turns_per_layer_exact = in.length_in / d;
    const std::optional<std::int32_t> turns_per_layer = roundToInt32(turns_per_layer_exact);
    if (!turns_per_layer) {
        return refusal(kLength, "Winding length is too large: enter it in inches");
    }
    const std::int32_t w = *turns_per_layer;
    if (w == 0) {
        return refusal(kLength,
                       "Winding length is shorter than half a wire diameter, so no turn fits: "
                       "enter a longer winding length, in inches");
    }
    lay.turns_per_layer = w;
    lay.max_slide_steps = static_cast<std::int64_t>(w) * lay.steps_per_wind;
    if (lay.max_slide_steps > std::numeric_limits<std::int32_t>::max()) {
        return refusal(kLength,
                       "Winding length is too large: the carriage steps of one layer must not "
                       "exceed 2147483647");
    }

    const double layers_exact = static_cast<double>(in.turns) / w;
    const double layers_rounded = std::nearbyint(layers_exact);
    if (layers_rounded < 0) {
        return refusal(kTurns, "Number of turns must not be negative");
    }
    const std::optional<std::int16_t> layer_count = roundToInt16(layers_exact);
    if (!layer_count) {
        return refusal(kTurns,
                       "Number of turns is too large: at most 32767 layers can be wound. Enter "
                       "fewer turns or a longer winding length");
    }
    lay.layers = *layer_count;
    const std::optional<std::int32_t> total_windings =
        roundToInt32(static_cast<double>(lay.layers) * w);
    if (!total_windings) {
        return refusal(kTurns, "Number of turns is too large: at most 2147483647");
    }
    lay.total_windings = *total_windings;
    return std::nullopt;
}

// The wire's length layer by layer, and the diameter through the outermost layer.
struct WireRun {
    float feet = 0;
    float layer_dia = 0;
    float resistance = 0;
};

std::optional<Refusal> measureTheWire(const CheckedEntries& in, const WireData& wire,
                                      const Layering& lay, WireRun& run) {
    const float d = wire.diameter_in;
    for (std::int32_t i = 1; i <= lay.layers; ++i) {
        // (i - 1) x d x 2 in single precision, added to the core diameter in double.
        const float build_in = static_cast<float>(i - 1) * d * 2.0f;
        const std::optional<float> dia = toSingle(in.core_in + static_cast<double>(build_in));
        const std::optional<float> next_feet =
            dia ? toSingle(static_cast<double>(*dia) * kPi * lay.turns_per_layer / 12 +
                           static_cast<double>(run.feet))
                : std::nullopt;
        if (!next_feet) {
            return refusal(kCore,
                           "Core diameter is too large for the wire length to be worked out: "
                           "enter it in inches");
        }
        run.layer_dia = *dia;
        run.feet = *next_feet;
    }
    run.resistance = run.feet * wire.ohms_per_1000_ft / 1000.0f;
    if (!std::isfinite(run.resistance)) {
        return refusal(kCore,
                       "Core diameter is too large for the resistance to be worked out: "
                       "enter it in inches");
    }
    return std::nullopt;
}

// The bobbin picture draws the core kCoreDrawingHeightTwips high from kCoreDrawingTopTwips
// down; the coil body is drawn over it, centred on it, its height in proportion to the core's.
constexpr double kCoreDrawingHeightTwips = 250;
constexpr double kCoreDrawingTopTwips = 510;

std::optional<Refusal> drawTheCoil(const CheckedEntries& in, const WireRun& run,
                                   CoilDrawing& drawing) {
    const std::optional<std::int32_t> height =
        roundToInt32(static_cast<double>(run.layer_dia) / in.core_in * kCoreDrawingHeightTwips);
    if (!height) {
        return refusal(kCore, "Core diameter is too small for this coil: enter it in inches");
    }
    drawing.height_twips = *height;
    drawing.top_twips =
        kCoreDrawingTopTwips - (static_cast<double>(*height) - kCoreDrawingHeightTwips) / 2;
    return std::nullopt;
}

// Every check passed: the result fields in their display patterns, and the controller's targets.
void fillResults(const CheckedEntries& in, std::int16_t wire_row, const WireData& wire,
                 const Layering& lay, const WireRun& run, CoilCalculation& calc) {
    const float d = wire.diameter_in;
    CoilResultTexts& results = calc.results;
    results.WIRE_DIA = formatWithPattern(d, ".00000");
    results.STEPR = formatWithPattern(lay.step_ratio, "#####");
    results.WINDSPERLAYER = wholeToText(lay.turns_per_layer);
    results.CAL_LAYERS = wholeToText(lay.layers);
    results.STEPS = formatWithPattern(static_cast<double>(lay.max_slide_steps), "#####");
    results.CAL_FEET = formatWithPattern(run.feet, "####.");
    results.RESISTANCE = formatWithPattern(run.resistance, "####.0");
    // The voltage limit is worked from the resistance as shown, not from the exact one.
    const double shown_resistance = textToDouble(results.RESISTANCE).value_or(0);
    calc.max_voltage_v = shown_resistance * static_cast<double>(wire.max_amps);
    results.MAXVOLTAGE = formatWithPattern(calc.max_voltage_v, "####.0");
    results.CAL_DIA = formatWithPattern(run.layer_dia, "#.00");
    calc.windings_text = wholeToText(lay.total_windings);

    calc.targets.SLIDESTEPS_PER_WIND = lay.steps_per_wind;
    calc.targets.STEP_RATIO = lay.step_ratio;
    calc.targets.MAX_SLIDESTEPS = static_cast<std::int32_t>(lay.max_slide_steps);
    calc.targets.TOTAL_WINDINGS = lay.total_windings;
    calc.targets.MILLISECOND_DELAY = in.delay_ms;

    calc.wire_row = wire_row;
    calc.wire = wire;
    calc.resistance_ohms = run.resistance;
    calc.wire_diameter_in = d;
    calc.turns_per_layer = lay.turns_per_layer;
    calc.layers = lay.layers;
    calc.wire_length_ft = run.feet;
    calc.coil_diameter_in = run.layer_dia;
    calc.outer_diameter_in = in.core_in + 2.0 * lay.layers * static_cast<double>(d);

    // With no turn to wind the loop would never reach its target, so the build stays off.
    calc.can_build = lay.total_windings > 0;
    if (!calc.can_build) {
        calc.nothing_to_wind = "Nothing to wind: fewer turns than half a layer. Enter more turns.";
    }
}

void estimateInductance(const WoundCoilGeometry& geometry, InductanceEstimate& estimates) {
    const InductanceFigure inductance = coilInductance(geometry);
    estimates.inductance_uH = inductance.inductance_uH;
    estimates.inductance_uncertainty = inductance.uncertainty;
    estimates.method = inductance.method;
    estimates.inductance_wheeler_uH = wheelerInductance_uH(geometry);
    estimates.wheeler_uncertainty = wheelerUncertainty(geometry);
}

CoilCalculation calculate(const CoilEntries& entries, bool with_inductance) {
    CoilCalculation calc;
    CheckedEntries in;
    if (auto refused = checkEntries(entries, calc.rewritten_gauge, in)) {
        calc.refusal = std::move(refused);
        return calc;
    }
    // A fractional gauge goes to the nearest whole gauge, so the row always starts on a
    // diameter and never reads a resistance or a current as one.
    const std::int16_t wire_row = wireTableRow(static_cast<int>(std::nearbyint(in.gauge)));
    const WireData wire = readWireRow(wire_row);
    Layering lay;
    WireRun run;
    CoilDrawing drawing;
    std::optional<Refusal> refused = layTheWire(in, wire.diameter_in, lay);
    if (!refused) {
        refused = measureTheWire(in, wire, lay, run);
    }
    if (!refused) {
        refused = drawTheCoil(in, run, drawing);
    }
    if (refused) {
        calc.refusal = std::move(refused);
        return calc;
    }
    fillResults(in, wire_row, wire, lay, run, calc);
    calc.drawing = drawing;
    if (with_inductance) {
        estimateInductance(WoundCoilGeometry{in.core_in, static_cast<double>(wire.diameter_in),
                                             lay.turns_per_layer, lay.layers},
                           calc.estimates);
    }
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
