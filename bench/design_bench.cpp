// Cost of designing backwards, of learning from measured recipes, and of the inductance of the
// slowest and the largest coils the entries allow.
// Run: build/default/bench/design_bench
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/design_command.h"
#include "calculator/grid_inductance.h"
#include "calculator/target_design.h"

namespace keldravost {
namespace {

const Bobbin kDefaultBobbin{defaultEntries(), std::nullopt};
const Bobbin kFlangedBobbin{defaultEntries(), 1.5};

// The table of --gauge any: every gauge solved for the target.
void designOverAllGauges(benchmark::State& state, const Bobbin& bobbin, DesignTarget target) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(solveOverGauges(bobbin, target));
    }
}

// One wire with the layer either side, each summed as CALCULATE sums it.
void designOneGauge(benchmark::State& state, int gauge, DesignTarget target) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(solveForTarget(kDefaultBobbin, tableWire(gauge), target));
    }
}

void inductance(benchmark::State& state, WoundCoilGeometry coil) {
    InductanceFigure figure;
    for (auto _ : state) {
        figure = coilInductance(coil);
        benchmark::DoNotOptimize(figure);
    }
    state.counters["layers"] = coil.layers;
    state.counters["turns_per_layer"] = coil.turns_per_layer;
    state.counters["grouped"] = figure.method == InductanceMethod::GroupedSum ? 1 : 0;
    state.counters["refinements"] = figure.refinements;
}

// --learn-from over ten large measured recipes, read from a folder of their own.
void learnFromTenLargeRecipes(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path folder =
        fs::temp_directory_path() / ("design_bench_recipes_" + std::to_string(getpid()));
    fs::create_directories(folder);
    // core, length, gauge, turns: deep windings of 600 to 900 layers, and one turn a layer.
    const char* const coils[][4] = {
        {"0.25", "1", "30", "89300"},     {"0.25", "1", "30", "80000"},
        {"0.25", "0.0031", "40", "8943"}, {"0.25", "0.0031", "40", "8000"},
        {"0.25", "1", "32", "29000"},     {"0.5", "1", "30", "85000"},
        {"0.25", "1", "34", "60000"},     {"0.25", "0.0031", "40", "8900"},
        {"0.25", "1", "30", "70000"},     {"0.25", "1", "28", "50000"},
    };
    int number = 0;
    for (const auto& coil : coils) {
        std::ofstream(folder / ("coil" + std::to_string(++number) + ".kcoil"))
            << "format = 1\ncore = " << coil[0] << "\nlength = " << coil[1]
            << "\ngauge = " << coil[2] << "\nturns = " << coil[3]
            << "\ndelay = 3\nmeasured-resistance-ohms = 1000\nmeasured-inductance-uH = 1e6\n";
    }
    for (auto _ : state) {
        std::ostringstream said;
        benchmark::DoNotOptimize(learnFromFolder(folder.string(), said, ""));
    }
    fs::remove_all(folder);
}
BENCHMARK(learnFromTenLargeRecipes)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(designOverAllGauges, ohms_5000, kDefaultBobbin,
                  DesignTarget{TargetKind::Ohms, 5000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(designOverAllGauges, uH_10000_flanges_1_5in, kFlangedBobbin,
                  DesignTarget{TargetKind::Microhenries, 10000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(designOverAllGauges, uH_1e9, kDefaultBobbin,
                  DesignTarget{TargetKind::Microhenries, 1e9})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(designOneGauge, gauge32_ohms_5000, 32, DesignTarget{TargetKind::Ohms, 5000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(designOneGauge, gauge40_uH_1e6, 40, DesignTarget{TargetKind::Microhenries, 1e6})
    ->Unit(benchmark::kMillisecond);

// The coils whose exact sums were the slowest (gauge 30, 893 layers of 100; gauge 40, one turn a
// layer, 8943 layers), and the largest the entries allow: 100-inch core and length of gauge 40,
// the thickest wire on the thinnest core, both at 32767 layers.
BENCHMARK_CAPTURE(inductance, gauge30_893_layers, WoundCoilGeometry{0.25, 0.01, 100, 893})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(inductance, gauge40_one_turn_8943_layers,
                  WoundCoilGeometry{0.25, 0.0031, 1, 8943})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(inductance, gauge40_default_bobbin_32767_layers,
                  WoundCoilGeometry{0.25, 0.0031, 323, 32767})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(inductance, largest_gauge40_100in_core_and_length,
                  WoundCoilGeometry{100, 0.0031, 32258, 32767})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(inductance, gauge20_thinnest_core_32767_layers,
                  WoundCoilGeometry{0.01, 0.032, 3125, 32767})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace keldravost

BENCHMARK_MAIN();
