// The machine's inputs through the program's step box back end, against the firmware on a
// simulated chip at its real pace, a simulated winder with a hall sensor on its form behind the
// lines: the program's own controller winds, and the faults of the winder are injected.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "box/box_machine.h"
#include "box/pty_box.h"
#include "calculator/machine_constants.h"
#include "controller/controller.h"
#include "engine/key_script.h"
#include "engine/scripted_wind.h"
#include "port/box/box_port.h"
#include "support/entries_with.h"

namespace keldravost::testing {
namespace {

using namespace std::chrono_literals;
using machine::STEPSPERREV;

MachineInputSettings allInputsFitted() {
    MachineInputSettings inputs;
    inputs.turn_sensor = {true, true};
    inputs.wire_switch = {true, true};
    inputs.emergency_stop = {true, false};
    return inputs;
}

MachineSettings machineWith(const MachineInputSettings& inputs) {
    MachineSettings machine;
    machine.inputs = inputs;
    return machine;
}

ScriptedWindSetup sensedCoil(const char* turns, const char* delay_ms = "3") {
    ScriptedWindSetup setup;
    setup.entries = entriesWith({{Entry::LENGTH, "0.1"},
                                 {Entry::WIRE_GAUGE, "20"},
                                 {Entry::WINDINGS, turns},
                                 {Entry::DELAY, delay_ms}});
    setup.keys = parseKeyScript("H S").keys;
    setup.inputs = allInputsFitted();
    return setup;
}

// The box with the winder behind it, and the program's back end told of every input.
struct SensedBox {
    explicit SensedBox(const BoxMachineSetup& machine) { box.attachMachine(machine); }
    PtyBox box;
    BoxPort port{box.terminal(), machineWith(allInputsFitted())};

    // The lines once the box has played what it was sent.
    std::uint8_t settledCoils() {
        std::this_thread::sleep_for(50ms);
        return box.coils();
    }
};

// Whether what is asked comes true within a while: the box plays its queue at its own pace, the
// last step some milliseconds after the program wrote it.
bool comesTrue(const std::function<bool()>& asked, std::chrono::milliseconds within = 3s) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!asked()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A wind with nothing wrong: every turn the program commanded brought its pulse, and the count
// the operator sees is the sensed one. Each pulse is placed by the steps the box had played, not
// by those written, which run ahead of them by the box's horizon. At 1 ms a step that horizon is
// a score of steps: the last turn's pulse plays after the loop's last write (always with the
// magnet late in the turn), and the wind is not finished until its report is in.
TEST(StepBoxSensedWind, AWindWithNoFaultReportsEveryTurnChecked) {
    for (const std::uint32_t sensor_place : {12U, 40U}) {
        SCOPED_TRACE("sensor " + std::to_string(sensor_place) + " steps into the turn");
        BoxMachineSetup machine;
        machine.sensor_place = sensor_place;
        SensedBox rig{machine};
        ASSERT_TRUE(rig.port.connect()) << rig.port.connectionProblem(0);
        const ScriptedWindOutcome outcome =
            runScriptedWind(rig.port, rig.port.clock(), sensedCoil("4", "1"));
        EXPECT_EQ(outcome.end, WindEnd::StoodStill) << outcome.status;
        ASSERT_GE(outcome.REVCOUNT, 3);
        EXPECT_EQ(outcome.sensed.counts.turns_sensed, outcome.REVCOUNT);
        EXPECT_EQ(outcome.sensed.counts.turns_missed, 0);
        EXPECT_EQ(rig.box.machineSeen().form_steps, outcome.REVCOUNT * STEPSPERREV);
        EXPECT_EQ(rig.settledCoils(), 0);
        // The wait for the last report holds no current: the off byte plays within the last
        // step's own period of it, as it did before the wind waited for anything.
        const auto changes = rig.box.steps();
        ASSERT_GE(changes.size(), 2U);
        EXPECT_EQ(changes.back().coils, 0);
        const std::uint64_t last_on_cycles =
            changes.back().cycle - changes[changes.size() - 2].cycle;
        EXPECT_LE(last_on_cycles, SimulatedBox::kCyclesPerSecond / 1000)
            << "the last step's coils stayed on " << last_on_cycles << " cycles";
    }
}

// The coil's last turn stalls with the magnet late in it: its window closes only after the
// loop's last write, and the wind still ends with that turn missed and said, not passed over.
TEST(StepBoxSensedWind, ALastTurnWithoutItsPulseIsMissedAtTheWindsEnd) {
    BoxMachineSetup machine;
    machine.sensor_place = 40;
    machine.stall_at_turn = 2;  // the form stands from the third turn's start
    SensedBox rig{machine};
    ASSERT_TRUE(rig.port.connect()) << rig.port.connectionProblem(0);
    const ScriptedWindOutcome outcome =
        runScriptedWind(rig.port, rig.port.clock(), sensedCoil("3", "1"));
    EXPECT_NE(outcome.status.find("turn 3: no pulse from the turn sensor"), std::string::npos)
        << outcome.status;
    EXPECT_EQ(outcome.sensed.counts.turns_sensed, 2);
    EXPECT_EQ(outcome.sensed.counts.turns_missed, 1);
    EXPECT_EQ(rig.settledCoils(), 0);
}

// A turn the belt slipped, or a stall, on the box: the wind pauses within one turn of the pulse
// that did not come, with the coils off, and says which turn.
TEST(StepBoxSensedWind, ASlipOrAStallPausesWithinOneTurnWithTheCoilsOff) {
    constexpr std::uint32_t kFaultTurn = 2;
    const struct {
        const char* name;
        bool stall;
    } cases[] = {{"slip", false}, {"stall", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoxMachineSetup machine;
        (c.stall ? machine.stall_at_turn : machine.slip_at_turn) = kFaultTurn;
        SensedBox rig{machine};
        ASSERT_TRUE(rig.port.connect()) << rig.port.connectionProblem(0);
        const ScriptedWindOutcome outcome =
            runScriptedWind(rig.port, rig.port.clock(), sensedCoil("6"));
        EXPECT_NE(outcome.status.find("no pulse from the turn sensor"), std::string::npos)
            << outcome.status;
        EXPECT_EQ(outcome.sensed.counts.turns_missed, 1);
        EXPECT_LT(outcome.REVCOUNT, 6);
        EXPECT_EQ(rig.settledCoils(), 0);
        // The pulse was due when the motor reached the sensor in the fault's turn.
        const std::int64_t due_at = kFaultTurn * STEPSPERREV + BoxMachineSetup{}.sensor_place;
        EXPECT_LE(rig.box.machineSeen().motor_steps, due_at + STEPSPERREV);
    }
}

void wireBreakAndSplice(std::int64_t break_at_step, const char* delay_ms);

// A wire break mid-turn on the box: the box has cut its lines, the wind pauses after its last
// full turn and says so, and the count on the coil is the turns the motor really made, also
// when the break comes two steps before a turn would have completed and the program had written
// that turn's last steps already (at 1 ms the box plays some steps behind). The operator's C
// after the splice goes on from there: the box is greeted again and plays.
TEST(StepBoxSensedWind, AWireBreakPausesAfterTheLastFullTurnAndCGoesOnAfterTheSplice) {
    const struct {
        std::int64_t break_at_step;
        const char* delay_ms;
    } cases[] = {{3 * STEPSPERREV + 20, "3"}, {4 * STEPSPERREV - 2, "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.break_at_step) + " steps, " + c.delay_ms + " ms");
        wireBreakAndSplice(c.break_at_step, c.delay_ms);
    }
}

void wireBreakAndSplice(std::int64_t break_at_step, const char* delay_ms) {
    BoxMachineSetup machine;
    machine.wire_break_at_step = break_at_step;
    SensedBox rig{machine};
    ASSERT_TRUE(rig.port.connect()) << rig.port.connectionProblem(0);
    const ScriptedWindOutcome outcome =
        runScriptedWind(rig.port, rig.port.clock(), sensedCoil("6", delay_ms));
    EXPECT_EQ(outcome.status,
              "Wire broken after turn 3: splice the wire, then press C (the soft start follows)");
    EXPECT_EQ(outcome.REVCOUNT, 3);
    EXPECT_EQ(outcome.sensed.counts.wire_breaks, 1);
    EXPECT_EQ(rig.settledCoils(), 0);
    EXPECT_TRUE(rig.port.inputLevels().wire_broken);

    // The splice; the loop then writes the soft start's steps, as after C.
    rig.box.setInputLine(BoxInput::WireSwitch, true);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(rig.port.inputLevels().wire_broken);
    const std::size_t changes_before = rig.box.steps().size();
    ClockTime due = rig.port.clock().now();
    for (const std::uint8_t coils : {0x01, 0x02, 0x04, 0x08, 0x01, 0x00}) {
        due += 10ms;
        rig.port.clock().sleepUntil(due);
        rig.port.out32At(0x378, coils, due);
    }
    rig.port.out32(0x378, 0);
    EXPECT_EQ(rig.port.connectionProblem(0), "");
    EXPECT_TRUE(comesTrue([&] { return rig.box.steps().size() == changes_before + 6; }))
        << "the box played " << rig.box.steps().size() - changes_before << " changes of 6";
    EXPECT_TRUE(comesTrue([&] { return rig.box.coils() == 0; }));
}

// An emergency stop mid-ramp: the box holds its lines off, the wind's motion ends as T ends it,
// and a start is refused while the stop is open.
TEST(StepBoxSensedWind, AnEmergencyStopMidRampEndsTheMotionAndRefusesAStartWhileOpen) {
    BoxMachineSetup machine;
    machine.emergency_stop_at_step = 8;
    SensedBox rig{machine};
    ASSERT_TRUE(rig.port.connect()) << rig.port.connectionProblem(0);
    const ScriptedWindOutcome outcome =
        runScriptedWind(rig.port, rig.port.clock(), sensedCoil("4"));
    EXPECT_EQ(outcome.sensed.counts.emergency_stops, 1);
    EXPECT_NE(outcome.status.find("Emergency stop after turn 0"), std::string::npos)
        << outcome.status;
    EXPECT_EQ(rig.settledCoils(), 0);
    const std::int64_t stopped_at = rig.box.machineSeen().motor_steps;
    EXPECT_LE(stopped_at, 9);
    EXPECT_TRUE(rig.port.inputLevels().emergency_stop_open);

    const ScriptedWindOutcome again = runScriptedWind(rig.port, rig.port.clock(), sensedCoil("4"));
    EXPECT_EQ(again.REVCOUNT, 0);
    EXPECT_EQ(rig.box.machineSeen().motor_steps, stopped_at);
    EXPECT_EQ(rig.settledCoils(), 0);
}

}  // namespace
}  // namespace keldravost::testing
