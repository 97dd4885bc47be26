// How soon a wind on the step box pauses after a turn of the form brings no pulse from its turn
// sensor (the form stalled under a heavy bobbin): the real firmware on a simulated chip at its
// real pace, a winder behind its phase lines with a hall sensor on the form, and the program's
// own controller winding through its step box back end. The figure is in the motor's steps past
// the place in the turn where the pulse was due, as the simulated winder counted them until the
// lines went off, and in milliseconds at the wind's delay; for winds at 1, 3 and 10 ms a step.
//
//   build/default/bench/box_missed_turn_latency [TRIALS]
//
// TRIALS (default 3) winds a delay; the figures are the best, the median and the worst.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "box/box_machine.h"
#include "box/pty_box.h"
#include "calculator/machine_constants.h"
#include "engine/key_script.h"
#include "engine/scripted_wind.h"
#include "port/box/box_port.h"
#include "support/entries_with.h"

namespace keldravost::testing {
namespace {

constexpr std::uint32_t kFaultTurn = 2;

MachineSettings sensedMachine() {
    MachineSettings machine;
    machine.inputs.turn_sensor = {true, true};
    return machine;
}

// Motor steps past the missed pulse's place until the lines went off; -1 if the wind did not
// pause for it.
long long missedTurnSteps(const char* delay_ms) {
    BoxMachineSetup setup;
    setup.stall_at_turn = kFaultTurn;
    PtyBox box;
    box.attachMachine(setup);
    BoxPort port{box.terminal(), sensedMachine()};
    if (!port.connect()) {
        std::fprintf(stderr, "no box: %s\n", port.connectionProblem(0).c_str());
        return -1;
    }
    ScriptedWindSetup wind;
    wind.entries = entriesWith({{Entry::LENGTH, "0.1"},
                                {Entry::WIRE_GAUGE, "20"},
                                {Entry::WINDINGS, "6"},
                                {Entry::DELAY, delay_ms}});
    wind.keys = parseKeyScript("H S").keys;
    wind.inputs = sensedMachine().inputs;
    const ScriptedWindOutcome outcome = runScriptedWind(port, port.clock(), wind);
    if (outcome.sensed.counts.turns_missed != 1) {
        return -1;
    }
    const long long due_at = kFaultTurn * machine::STEPSPERREV + setup.sensor_place;
    return box.machineSeen().motor_steps - due_at;
}

}  // namespace
}  // namespace keldravost::testing

int main(int argc, char** argv) {
    using namespace keldravost::testing;
    const int trials = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::printf("delay_ms  steps_best  steps_median  steps_worst  ms_worst\n");
    for (const char* delay : {"1", "3", "10"}) {
        std::vector<long long> steps;
        for (int i = 0; i < trials; ++i) {
            const long long s = missedTurnSteps(delay);
            if (s < 0) {
                std::printf("%-8s  the wind did not pause for the missed turn\n", delay);
                return 1;
            }
            steps.push_back(s);
        }
        std::sort(steps.begin(), steps.end());
        std::printf("%-8s  %10lld  %12lld  %11lld  %8lld\n", delay, steps.front(),
                    steps[steps.size() / 2], steps.back(), steps.back() * std::atoll(delay));
    }
    return 0;
}
