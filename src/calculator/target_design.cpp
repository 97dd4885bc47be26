#include "calculator/target_design.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <thread>

#include "calculator/display_pattern.h"
#include "calculator/estimate_text.h"
#include "calculator/machine_constants.h"
#include "calculator/number_text.h"
#include "calculator/wire_table.h"

namespace keldravost {

namespace {

// Pi as the wire length has always been worked out with.
constexpr double kPi = 3.14159265358979;

// How the wire lies on the bobbin, whatever the number of layers.
struct Layout {
    std::string problem;        // why nothing can be wound; then nothing else is set
    std::string problem_entry;  // the entry it is of, or empty
    bool problem_of_flanges = false;
    double core_in = 0;
    double pitch_in = 0;  // turn to turn along the axis, and layer to layer
    std::int32_t turns_per_layer = 0;
    std::int16_t delay_ms = 0;
    std::int32_t most_layers = 0;   // the calculation's limits
    std::int32_t most_fitting = 0;  // also within the flanges
};

std::string refusalText(const Refusal& refusal) {
    return refusal.title + ": " + refusal.text;
}

CoilEntries entriesFor(const Bobbin& bobbin, int gauge, std::int64_t turns) {
    CoilEntries entries = bobbin.entries;
    entries[Entry::WIRE_GAUGE] = std::to_string(gauge);
    entries[Entry::WINDINGS] = std::to_string(turns);
    return entries;
}

std::string inches(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

Layout layoutOf(const Bobbin& bobbin, const WireProperties& wire) {
    Layout layout;
    // The calculation reads and checks the core, length and delay as it always does, so a
    // design refuses them with the same messages; a gauge of the table stands in for an own wire.
    const CoilCalculation empty =
        calculateCoilWithoutInductance(entriesFor(bobbin, wire.gauge > 0 ? wire.gauge : 32, 0));
    if (empty.refusal) {
        layout.problem = refusalText(*empty.refusal);
        layout.problem_entry = empty.refusal->entry;
        return layout;
    }
    layout.core_in = textToDouble(bobbin.entries[Entry::CORE_DIA]).value_or(0);
    layout.delay_ms = empty.targets.MILLISECOND_DELAY;
    if (wire.gauge > 0) {
        layout.pitch_in = empty.wire_diameter_in;
        layout.turns_per_layer = empty.turns_per_layer;
    } else {
        layout.pitch_in = wire.layDiameter_in();
        const float length_in = textToSingle(bobbin.entries[Entry::LENGTH]).value_or(0);
        layout.turns_per_layer =
            roundToInt32(static_cast<double>(length_in) / layout.pitch_in).value_or(0);
        if (layout.turns_per_layer == 0) {
            layout.problem =
                "The winding length is shorter than half the wire's diameter, so "
                "no turn fits: enter a longer winding length or a finer wire";
            layout.problem_entry = std::string(entryField(Entry::LENGTH).name);
            return layout;
        }
    }
    layout.most_layers = static_cast<std::int32_t>(std::min<std::int64_t>(
        kMostLayers, std::numeric_limits<std::int32_t>::max() / layout.turns_per_layer));
    layout.most_fitting = layout.most_layers;
    if (bobbin.max_diameter_in) {
        const double room = (*bobbin.max_diameter_in - layout.core_in) / (2 * layout.pitch_in);
        layout.most_fitting = static_cast<std::int32_t>(
            std::min<double>(layout.most_layers, std::floor(room + 1e-9)));
        if (layout.most_fitting < 1) {
            layout.problem = "No layer fits within the flanges: the core and one layer of " +
                             wire.name + " need " + inches(layout.core_in + 2 * layout.pitch_in) +
                             " in, more than " + inches(*bobbin.max_diameter_in) + " in";
            layout.problem_of_flanges = true;
            return layout;
        }
    }
    return layout;
}

WoundCoilGeometry geometryOf(const Layout& layout, const WireProperties& wire,
                             std::int32_t layers) {
    return WoundCoilGeometry{layout.core_in, layout.pitch_in, layout.turns_per_layer, layers,
                             wire.gauge > 0 ? 0.0 : wire.bare_diameter_in};
}

DesignedCoil coilOf(const Bobbin& bobbin, const WireProperties& wire, const Layout& layout,
                    std::int32_t layers, bool with_inductance = true) {
    DesignedCoil coil;
    coil.layers = layers;
    coil.turns_per_layer = layout.turns_per_layer;
    coil.turns = layers * layout.turns_per_layer;
    if (wire.gauge > 0) {
        // As the calculation of the entries gives it, to the last digit.
        const CoilEntries entries = entriesFor(bobbin, wire.gauge, coil.turns);
        const CoilCalculation calc = calculateCoilWithoutInductance(entries);
        coil.resistance_ohms = calc.resistance_ohms;
        coil.wire_feet =
            coil.resistance_ohms * 1000 / static_cast<double>(calc.wire.ohms_per_1000_ft);
        coil.max_volts = textToDouble(calc.results.MAXVOLTAGE);
        coil.targets = calc.targets;
        coil.entries = entries;
    } else {
        // Layer i (from 1) has its turns on a diameter of core + 2 (i - 1) pitches, as the
        // calculation lays the table's wires.
        const double n = layers;
        coil.wire_feet = kPi * layout.turns_per_layer / 12 *
                         (n * layout.core_in + layout.pitch_in * n * (n - 1));
        coil.resistance_ohms = coil.wire_feet * wire.ohms_per_1000_ft / 1000;
        if (wire.max_amps) {
            // As the calculation works a gauge's (and the table row above keeps it): from the
            // resistance as shown, to a tenth of an ohm, and shown to a tenth of a volt. One way
            // for every wire.
            const double shown_ohms =
                textToDouble(formatWithPattern(coil.resistance_ohms, "####.0")).value_or(0);
            coil.max_volts =
                textToDouble(formatWithPattern(shown_ohms * *wire.max_amps, "####.0")).value_or(0);
        }
        const auto steps_per_turn = static_cast<std::int32_t>(
            std::nearbyint(layout.pitch_in / static_cast<double>(machine::INCH_PER_STEP)));
        coil.targets.SLIDESTEPS_PER_WIND = steps_per_turn;
        coil.targets.STEP_RATIO = static_cast<std::int16_t>(
            steps_per_turn > 0 ? machine::STEPSPERREV / steps_per_turn : 0);
        coil.targets.MAX_SLIDESTEPS = layout.turns_per_layer * steps_per_turn;
        coil.targets.TOTAL_WINDINGS = coil.turns;
        coil.targets.MILLISECOND_DELAY = layout.delay_ms;
    }
    coil.finished_diameter_in = layout.core_in + 2 * layers * layout.pitch_in;
    if (bobbin.max_diameter_in) {
        coil.fits = layers <= layout.most_fitting;
    }
    if (with_inductance) {
        coil.inductance = coilInductance(geometryOf(layout, wire, layers));
    }
    return coil;
}

// The fewest layers in [1, most] whose value reaches target, for a value that grows with the
// layers; most + 1 when even the most fall short.
std::int32_t firstReaching(const std::function<double(std::int32_t)>& value, double target,
                           std::int32_t low, std::int32_t most) {
    std::int32_t high = most + 1;
    while (low < high) {
        const std::int32_t middle = low + (high - low) / 2;
        if (value(middle) >= target) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

// The layer count nearest the target: of the first that reaches it and the one before.
std::int32_t nearest(const std::function<double(std::int32_t)>& value, double target,
                     std::int32_t reaching) {
    if (reaching <= 1) {
        return 1;
    }
    return std::fabs(value(reaching - 1) - target) <= std::fabs(value(reaching) - target)
               ? reaching - 1
               : reaching;
}

// The first layer count whose inductance reaches the target. Wheeler's figure is quick and
// within some percent, and off by a factor that changes slowly with the layers: so the search
// runs on Wheeler's figure scaled by that factor where it is being looked for, and a few summed
// figures settle it.
std::int32_t firstReachingInductance(const std::function<double(std::int32_t)>& summed,
                                     const std::function<double(std::int32_t)>& wheeler,
                                     double target, std::int32_t most) {
    std::int32_t guess = std::min(firstReaching(wheeler, target, 1, most), most);
    for (int pass = 0; pass < 4; ++pass) {
        const double factor = summed(guess) / wheeler(guess);
        const std::int32_t next = std::min(
            firstReaching([&](std::int32_t n) { return wheeler(n) * factor; }, target, 1, most),
            most);
        if (next == guess) {
            break;
        }
        guess = next;
    }
    // Walk the last few layers with the summed figure; a guess still far off (never seen) falls
    // back to a search on the summed figure alone.
    constexpr int kMostSteps = 16;
    for (int step = 0; step < kMostSteps; ++step) {
        if (summed(guess) < target) {
            if (guess == most) {
                return most + 1;
            }
            ++guess;
        } else if (guess > 1 && summed(guess - 1) >= target) {
            --guess;
        } else {
            return guess;
        }
    }
    return firstReaching(summed, target, 1, most);
}

// Why a target is out of reach, and what would reach it: a coil too small for the target wants
// more turns a layer (a finer wire) or more room; one already too large at one layer wants fewer
// turns (a thicker wire, a shorter winding length) or a smaller core.
std::string reachText(DesignAnswer::Limit limit, const std::string& figure) {
    switch (limit) {
        case DesignAnswer::Limit::None:
            break;
        case DesignAnswer::Limit::Flanges:
            return "the most that fits between the flanges gives " + figure +
                   "; a finer wire (a higher gauge), a longer winding length or larger flanges "
                   "would reach it";
        case DesignAnswer::Limit::LayerCount:
            return "the most layers the layer count holds (32767) give " + figure +
                   "; a finer wire (a higher gauge) or a longer winding length would reach it";
        case DesignAnswer::Limit::OneLayer:
            return "even one layer gives " + figure +
                   "; a thicker wire (a lower gauge), a shorter winding length or a smaller core "
                   "would reach it";
    }
    return {};
}

// Beyond the most layers: the flanges' limit, or the layer count's.
DesignAnswer::Limit limitBeyond(const Layout& layout) {
    return layout.most_fitting < layout.most_layers ? DesignAnswer::Limit::Flanges
                                                    : DesignAnswer::Limit::LayerCount;
}

// Nearer no layer at all (nothing) than one layer: one layer overshoots by more than the
// target itself.
bool belowOneLayer(std::int32_t layers, double one_layer, double target) {
    return layers == 1 && one_layer - target > target;
}

}  // namespace

DesignedCoil designedCoil(const Bobbin& bobbin, const WireProperties& wire, std::int32_t layers) {
    return coilOf(bobbin, wire, layoutOf(bobbin, wire), layers);
}

namespace {

// With neighbours, the layer either side of the answer too, and every inductance as the
// calculation shows it; without, the answer alone, for a table.
DesignAnswer solve(const Bobbin& bobbin, const WireProperties& wire, const DesignTarget& target,
                   bool with_neighbours) {
    DesignAnswer answer;
    const Layout layout = layoutOf(bobbin, wire);
    if (!layout.problem.empty()) {
        answer.problem = layout.problem;
        answer.problem_entry = layout.problem_entry;
        answer.problem_of_flanges = layout.problem_of_flanges;
        return answer;
    }
    const std::int32_t most = layout.most_fitting;
    std::int32_t layers = 0;
    switch (target.kind) {
        case TargetKind::Fill:
            if (!bobbin.max_diameter_in) {
                answer.problem = "Filling the bobbin needs the diameter to fill it to";
                return answer;
            }
            layers = most;
            break;
        case TargetKind::Ohms: {
            // The inductance is not needed to find the resistance: the wire length alone.
            const auto resistance = [&](std::int32_t n) {
                if (wire.gauge > 0) {
                    return calculateCoilWithoutInductance(
                               entriesFor(bobbin, wire.gauge,
                                          static_cast<std::int64_t>(n) * layout.turns_per_layer))
                        .resistance_ohms;
                }
                const double count = n;
                return kPi * layout.turns_per_layer / 12 *
                       (count * layout.core_in + layout.pitch_in * count * (count - 1)) *
                       wire.ohms_per_1000_ft / 1000;
            };
            const std::int32_t reaching = firstReaching(resistance, target.value, 1, most);
            answer.out_of_reach = reaching > most;
            layers = answer.out_of_reach ? most : nearest(resistance, target.value, reaching);
            answer.limit = answer.out_of_reach ? limitBeyond(layout)
                           : belowOneLayer(layers, resistance(1), target.value)
                               ? DesignAnswer::Limit::OneLayer
                               : DesignAnswer::Limit::None;
            break;
        }
        case TargetKind::Microhenries: {
            // The search asks for some layer counts more than once (the walk, then the nearest
            // of two); each is summed once.
            std::array<std::pair<std::int32_t, double>, 32> known{};
            std::size_t known_count = 0;
            const auto summed = [&](std::int32_t n) {
                for (std::size_t i = 0; i < known_count; ++i) {
                    if (known[i].first == n) {
                        return known[i].second;
                    }
                }
                const double value = groupedInductance_uH(geometryOf(layout, wire, n), 2, 8);
                known[known_count % known.size()] = {n, value};
                known_count = std::min(known_count + 1, known.size());
                return value;
            };
            const auto wheeler = [&](std::int32_t n) {
                return wheelerInductance_uH(geometryOf(layout, wire, n));
            };
            const std::int32_t reaching =
                firstReachingInductance(summed, wheeler, target.value, most);
            answer.out_of_reach = reaching > most;
            layers = answer.out_of_reach ? most : nearest(summed, target.value, reaching);
            answer.limit = answer.out_of_reach ? limitBeyond(layout)
                           : belowOneLayer(layers, summed(1), target.value)
                               ? DesignAnswer::Limit::OneLayer
                               : DesignAnswer::Limit::None;
            break;
        }
    }
    answer.out_of_reach = answer.limit != DesignAnswer::Limit::None;
    if (!with_neighbours && answer.out_of_reach) {
        // A table lists a gauge that cannot reach the target only by its number: its largest
        // coil needs no inductance.
        answer.best = coilOf(bobbin, wire, layout, layers, false);
        return answer;
    }
    answer.best = coilOf(bobbin, wire, layout, layers);
    if (!with_neighbours) {
        return answer;
    }
    if (answer.out_of_reach) {
        answer.reach_text =
            reachText(answer.limit, target.kind == TargetKind::Ohms
                                        ? designedCoilTexts(*answer.best).resistance
                                        : inductanceText(answer.best->inductance.inductance_uH));
    }
    if (layers > 1) {
        answer.fewer = coilOf(bobbin, wire, layout, layers - 1);
    }
    // One layer more is shown even past the flanges (marked as not fitting), so that the
    // operator sees what the next step would be.
    if (layers < layout.most_layers) {
        answer.more = coilOf(bobbin, wire, layout, layers + 1);
    }
    return answer;
}

}  // namespace

DesignAnswer solveForTarget(const Bobbin& bobbin, const WireProperties& wire,
                            const DesignTarget& target) {
    return solve(bobbin, wire, target, true);
}

std::vector<GaugeAnswer> solveOverGauges(const Bobbin& bobbin, const DesignTarget& target) {
    // The gauges are independent, and a large bobbin's sums take some milliseconds each: they
    // are shared out over the processors, each answer written to its own place, so that the
    // table is the same as one worked out gauge by gauge.
    std::vector<GaugeAnswer> answers(kHighestGauge - kLowestGauge + 1);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < answers.size(); i = next++) {
            const int gauge = kLowestGauge + static_cast<int>(i);
            answers[i] = {gauge, solve(bobbin, tableWire(gauge), target, false)};
        }
    };
    const std::size_t helpers =
        std::min<std::size_t>(answers.size(), std::max(1U, std::thread::hardware_concurrency())) -
        1;
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i) {
        threads.emplace_back(work);
    }
    work();
    for (std::thread& thread : threads) {
        thread.join();
    }
    return answers;
}

DesignedCoilTexts designedCoilTexts(const DesignedCoil& coil) {
    const auto format = [](const char* pattern, double value) {
        char text[64];
        std::snprintf(text, sizeof text, pattern, value);
        return std::string(text);
    };
    DesignedCoilTexts texts;
    texts.resistance = format("%.1f ohm", coil.resistance_ohms);
    const std::string inductance = inductanceText(coil.inductance.inductance_uH);
    texts.inductance =
        inductance.empty() ? "-" : inductance + " " + uncertaintyText(coil.inductance.uncertainty);
    texts.finished_diameter = format("%.3f in", coil.finished_diameter_in);
    texts.fits = !coil.fits ? "-" : *coil.fits ? "yes" : "no";
    texts.max_volts = coil.max_volts ? format("%.1f V", *coil.max_volts) : "-";
    texts.wire_feet = format("%.0f", coil.wire_feet);
    return texts;
}

}  // namespace keldravost
