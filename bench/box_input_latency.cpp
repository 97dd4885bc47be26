// How fast the step box cuts its lines on a wire break or an emergency stop, on the simulated
// chip: from the input's edge on its pin to every line off (the phase lines low, or ENABLE
// high for STEP/DIR drivers), in the chip's cycles, for winds at 1, 3 and 10 ms a step in both
// output modes. Each trial is a fresh box winding through its soft start, the edge at a moment
// spread evenly over the first steps (so it meets the box in every kind of work: a step
// playing, pulses going out, a frame being read, asleep), and the figures are over the trials.
//
//   build/default/bench/box_input_latency [TRIALS]
//
// TRIALS (default 60) edges per mode, pace and input. The firmware states its bound as
// BOX_CUT_LATENCY_MAX_US (box_protocol.h); the last column is the worst against it.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "box/box_inputs_stream.h"
#include "box/box_machine.h"
#include "box/simulated_box.h"
#include "box/step_dir_lines.h"

namespace keldravost::testing {
namespace {

struct Trial {
    bool cut = false;
    std::uint64_t cycles = 0;
};

Trial run(const OutputLines& lines, BoxInput input, std::int64_t wait_us, std::uint64_t offset) {
    SimulatedBox box(stepBoxFirmwareElf(), wiringFor(lines));
    const BoxMachineSetup setup = machineFor(lines);
    box.attachMachine(setup);
    PacedHost host(box);
    host.connect(machineAndInputs(lines, BOX_INPUT_ALL, activeHighOf(setup)));
    const std::uint64_t edge_at = box.cycle() + 2 * kMs + offset;
    box.at(edge_at,
           [&box, input] { box.setInputLine(input, box.machine()->levelFor(input, true)); });
    host.play(winderTurns(1, wait_us));
    box.runFor(5 * kMs);
    const bool active_high = box.machine()->levelFor(input, true);
    const std::uint64_t edge = firstChange(box, input, active_high);
    const std::uint64_t off = linesOffFrom(lines, box, edge);
    if (edge == UINT64_MAX || off == UINT64_MAX) {
        return {};
    }
    return {true, off - edge};
}

}  // namespace
}  // namespace keldravost::testing

int main(int argc, char** argv) {
    using namespace keldravost::testing;
    const int trials = argc > 1 ? std::atoi(argv[1]) : 60;
    const struct {
        const char* name;
        BoxInput input;
    } inputs[] = {{"wire switch", BoxInput::WireSwitch},
                  {"emergency stop", BoxInput::EmergencyStop}};
    const std::int64_t waits_us[] = {1000, 3000, 10000};
    std::printf(
        "| output | wait | input | trials | best | median | worst | worst us (bound %d) |\n",
        BOX_CUT_LATENCY_MAX_US);
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const OutputLines& lines : {kPhaseOutput, kStepDirOutput}) {
        for (const std::int64_t wait_us : waits_us) {
            for (const auto& in : inputs) {
                std::vector<std::uint64_t> cycles;
                // Over the soft start's first steps, at a spacing that is no whole number of
                // ticks, so the edges fall at every phase of the box's work.
                const std::uint64_t span = static_cast<std::uint64_t>(wait_us) * 12 * kCyclesPerUs;
                for (int i = 0; i < trials; ++i) {
                    const std::uint64_t offset =
                        span * static_cast<std::uint64_t>(i) / static_cast<std::uint64_t>(trials) +
                        static_cast<std::uint64_t>(i) * 37 % kTick;
                    const Trial trial = run(lines, in.input, wait_us, offset);
                    if (trial.cut) {
                        cycles.push_back(trial.cycles);
                    }
                }
                std::sort(cycles.begin(), cycles.end());
                if (cycles.empty()) {
                    std::printf("| %s | %lld ms | %s | 0 | - | - | - | never cut |\n", lines.name,
                                static_cast<long long>(wait_us / 1000), in.name);
                    continue;
                }
                std::printf("| %s | %lld ms | %s | %zu | %llu | %llu | %llu | %.1f |\n", lines.name,
                            static_cast<long long>(wait_us / 1000), in.name, cycles.size(),
                            static_cast<unsigned long long>(cycles.front()),
                            static_cast<unsigned long long>(cycles[cycles.size() / 2]),
                            static_cast<unsigned long long>(cycles.back()),
                            static_cast<double>(cycles.back()) / kCyclesPerUs);
            }
        }
    }
    return 0;
}
