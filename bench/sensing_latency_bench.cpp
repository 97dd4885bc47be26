// How soon the program reacts to what the machine's inputs say, on the simulated machine behind
// a parallel port at the real clock's pace: from a turn that brings no pulse (the form stalled in
// the middle of turn 3) to the pause with the coils off, and from the wire switch's edge (the
// wire broken in turn 3) to the lines off, at the three delays an operator uses. Both in steps,
// which is what the parallel port's reading once a step makes them, and in milliseconds.
// Run: build/default/bench/sensing_latency_bench
#include <cstdint>
#include <cstdio>

#include "controller/controller.h"
#include "port/simulated_machine.h"
#include "support/no_op_panel.h"
#include "time/real_clock.h"

namespace keldravost {
namespace {

constexpr std::int32_t kStepsPerTurn = 48;
constexpr std::int64_t kFaultTurn = 3;

// Homes and starts the wind, then ends the run at the first stand-still after it.
class StartingPanel final : public NoOpPanel {
  public:
    Controller* controller = nullptr;
    ClockTime paused_at{0};
    Clock* clock = nullptr;
    int waits = 0;

    void waitForOperator() override {
        if (++waits == 1) {
            controller->BUILD_BUTTON_KeyPress('H');
            controller->BUILD_BUTTON_KeyPress('S');
            return;
        }
        paused_at = clock->now();
        controller->requestStop();
    }
};

struct Latency {
    std::int64_t steps = 0;
    double ms = 0;
};

double millisecondsBetween(ClockTime from, ClockTime to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

template <typename Inject, typename Measure>
Latency run(std::int16_t delay_ms, Inject inject, Measure measure) {
    RealClock clock;
    SimulatedMachine machine(true);
    StartingPanel panel;
    Controller ctl(machine, clock, panel);
    MachineInputSettings inputs;
    inputs.turn_sensor = {true, true};
    inputs.wire_switch = {true, true};
    machine.fitInputs(clock, inputs);
    ctl.initialiseConstants();
    ctl.Option2_Click(0);
    ctl.setMachineInputs(inputs);
    ctl.SLIDESTEPS_PER_WIND = 17;
    ctl.STEP_RATIO = 2;
    ctl.MAX_SLIDESTEPS = 1496;
    ctl.TOTAL_WINDINGS = 10;
    ctl.MILLISECOND_DELAY = delay_ms;
    panel.controller = &ctl;
    panel.clock = &clock;
    inject(machine);
    ctl.BUILD_BUTTON_Click();
    return measure(machine, panel, ctl);
}

}  // namespace
}  // namespace keldravost

int main() {
    using namespace keldravost;
    std::printf("delay_ms  missed_turn_steps  missed_turn_ms  break_steps  break_ms\n");
    for (const std::int16_t delay : {1, 3, 10}) {
        // The form stalls at step 24 of turn 3 (the magnet sits at step 7, seen one step later
        // by the reading after the next write); the pulse of turn 4 was due at its step 8.
        const std::int64_t due = kFaultTurn * kStepsPerTurn + 8;
        const Latency missed = run(
            delay, [](SimulatedMachine& m) { m.stallAtTurn(kFaultTurn); },
            [&](SimulatedMachine& m, StartingPanel&, Controller&) {
                // The motor's steps, which the controller wrote, up to the pause.
                const std::int64_t steps = m.motorSteps() - due;
                return Latency{steps, static_cast<double>(steps * delay)};
            });
        const Latency broken = run(
            delay, [](SimulatedMachine& m) { m.breakWireAtTurn(kFaultTurn); },
            [](SimulatedMachine& m, StartingPanel&, Controller&) {
                return Latency{m.stepsAfterBreak(),
                               millisecondsBetween(m.brokeAt(), m.linesOffAfterBreakAt())};
            });
        std::printf("%8d  %17lld  %14.1f  %11lld  %8.2f\n", delay,
                    static_cast<long long>(missed.steps), missed.ms,
                    static_cast<long long>(broken.steps), broken.ms);
    }
    return 0;
}
