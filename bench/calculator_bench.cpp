// Cost of the coil calculation, which runs on every press of CALCULATE, and of its inductance
// sum, the only part whose work grows with the coil. Run: build/default/bench/calculator_bench
#include <benchmark/benchmark.h>

#include "calculator/coil_calculation.h"
#include "calculator/inductance.h"
#include "support/entries_with.h"

namespace keldravost {
namespace {

// The saved defaults: 20 layers of 88 turns of gauge 32.
const CoilEntries kDefaultCoil = defaultEntries();
// The same bobbin wound to 20,000 turns: 227 layers of 88.
const CoilEntries kTwentyThousandTurns = entriesWith({{Entry::WINDINGS, "20000"}});
// 20,000 turns of the finest wire: 62 layers of 323.
const CoilEntries kTwentyThousandFineTurns =
    entriesWith({{Entry::WIRE_GAUGE, "40"}, {Entry::WINDINGS, "20000"}});
// The coils whose exact sums were the slowest: one turn a layer of the finest wire, 8943 layers
// (40 million pair geometries), and 893 layers of 100 turns of gauge 30.
const CoilEntries kOneTurnALayer =
    entriesWith({{Entry::LENGTH, "0.0031"}, {Entry::WIRE_GAUGE, "40"}, {Entry::WINDINGS, "8943"}});
const CoilEntries kGauge30DeepWinding =
    entriesWith({{Entry::LENGTH, "1"}, {Entry::WIRE_GAUGE, "30"}, {Entry::WINDINGS, "89300"}});
// The largest coil the entries allow: 100-inch core and length of gauge 40, 32767 layers.
const CoilEntries kLargestCoil = entriesWith({{Entry::CORE_DIA, "100"},
                                              {Entry::LENGTH, "100"},
                                              {Entry::WIRE_GAUGE, "40"},
                                              {Entry::WINDINGS, "1056986000"}});

void calculate(benchmark::State& state, const CoilEntries& entries) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(calculateCoil(entries));
    }
}

void inductanceOnly(benchmark::State& state, const CoilEntries& entries) {
    const CoilCalculation calc = calculateCoil(entries);
    const WoundCoilGeometry coil{0.25, calc.wire_diameter_in, calc.turns_per_layer, calc.layers};
    for (auto _ : state) {
        benchmark::DoNotOptimize(woundCoilInductance_uH(coil));
    }
    state.counters["turns"] = static_cast<double>(calc.targets.TOTAL_WINDINGS);
    state.counters["pair_geometries"] = static_cast<double>(inductancePairEvaluations(coil));
}

BENCHMARK_CAPTURE(calculate, defaults, kDefaultCoil)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(calculate, turns_20000_gauge32, kTwentyThousandTurns)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(calculate, turns_20000_gauge40, kTwentyThousandFineTurns)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(calculate, one_turn_a_layer_8943_layers_gauge40, kOneTurnALayer)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(calculate, gauge30_893_layers_of_100, kGauge30DeepWinding)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(calculate, largest_coil_the_entries_allow, kLargestCoil)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(inductanceOnly, defaults, kDefaultCoil)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(inductanceOnly, turns_20000_gauge32, kTwentyThousandTurns)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(inductanceOnly, turns_20000_gauge40, kTwentyThousandFineTurns)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace keldravost

BENCHMARK_MAIN();
