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
BENCHMARK_CAPTURE(inductanceOnly, defaults, kDefaultCoil)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(inductanceOnly, turns_20000_gauge32, kTwentyThousandTurns)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(inductanceOnly, turns_20000_gauge40, kTwentyThousandFineTurns)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace keldravost

BENCHMARK_MAIN();
