// The stepping loop's own cost, with nothing around it: a port connected to nothing, a panel that
// does no work, the virtual clock. The machine's real step period is milliseconds; what this
// measures is the share of it the program takes, and that a long wind needs no more memory than
// a short one. Run: build/default/bench/loop_bench
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <string>

#include "calculator/wind_estimate.h"
#include "controller/controller.h"
#include "engine/key_script.h"
#include "engine/scripted_wind.h"
#include "port/no_machine_port.h"
#include "port/simulated_machine.h"
#include "support/entries_with.h"
#include "support/no_op_panel.h"

namespace keldravost {
namespace {

// Home, start, and stop once the coil is done; nothing else.
class NullPanel final : public NoOpPanel {
  public:
    Controller* controller = nullptr;

    void yieldToEvents(YieldPoint point) override {
        ++yields_;
        if (yields_ == 1) {
            controller->BUILD_BUTTON_KeyPress('H');
        } else if (yields_ == 2) {
            controller->BUILD_BUTTON_KeyPress('S');
        } else if (point == YieldPoint::LoopTurnBeganIdle) {
            controller->requestStop();
        }
    }

  private:
    std::int64_t yields_ = 0;
};

void BM_WinderStepsPerSecond(benchmark::State& state) {
    const auto turns = static_cast<std::int32_t>(state.range(0));
    std::int64_t steps = 0;
    for (auto _ : state) {
        NoMachinePort port;
        VirtualClock clock;
        NullPanel panel;
        Controller ctl(port, clock, panel);
        panel.controller = &ctl;
        ctl.initialiseConstants();
        ctl.Option2_Click(0);
        ctl.SLIDESTEPS_PER_WIND = 17;
        ctl.STEP_RATIO = 2;
        ctl.MAX_SLIDESTEPS = 1496;
        ctl.TOTAL_WINDINGS = turns;
        ctl.MILLISECOND_DELAY = 3;
        ctl.BUILD_BUTTON_Click();
        steps += static_cast<std::int64_t>(ctl.REVCOUNT) * 48;
        benchmark::DoNotOptimize(ctl.totalWaitMilliseconds());
    }
    state.counters["winder_steps_per_s"] =
        benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
    // Shown in seconds per step with an SI prefix: "18n" is 18 ns.
    state.counters["time_per_step"] = benchmark::Counter(
        static_cast<double>(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WinderStepsPerSecond)->Arg(1760)->Arg(20000)->Unit(benchmark::kMillisecond);

long maxResidentKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A whole dry run as `wind --dry-run` does it, on the simulated machine. The growth of the peak
// resident size across it shows whether anything grows with the coil.
void BM_DryRunPeakMemory(benchmark::State& state) {
    const std::string turns = std::to_string(state.range(0));
    ScriptedWindSetup setup;
    setup.entries = entriesWith({{Entry::WINDINGS, turns}});
    setup.keys = parseKeyScript("H S").keys;
    long growth_kB = 0;
    std::int32_t revolutions = 0;
    for (auto _ : state) {
        const long before = maxResidentKilobytes();
        SimulatedMachine machine;
        VirtualClock clock;
        const ScriptedWindOutcome out = runScriptedWind(machine, clock, setup);
        revolutions = out.REVCOUNT;
        growth_kB = std::max(growth_kB, maxResidentKilobytes() - before);
    }
    state.counters["turns"] = revolutions;
    state.counters["peak_rss_growth_kB"] = static_cast<double>(growth_kB);
    state.counters["peak_rss_kB"] = static_cast<double>(maxResidentKilobytes());
}
BENCHMARK(BM_DryRunPeakMemory)
    ->Arg(1000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The wind-time estimate runs on every calculation.
void BM_WindEstimate(benchmark::State& state) {
    const WindingTargets targets{17, 2, 1496, static_cast<std::int32_t>(state.range(0)), 3};
    for (auto _ : state) {
        benchmark::DoNotOptimize(estimateWindMilliseconds(targets));
    }
}
BENCHMARK(BM_WindEstimate)->Arg(1760)->Arg(2'000'000'000);

}  // namespace
}  // namespace keldravost

BENCHMARK_MAIN();
