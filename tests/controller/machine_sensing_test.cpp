// Winding closed loop on the simulated machine: its coil form follows the winder's phase lines,
// a magnet on it passes the turn sensor once a turn, the wire runs over a tension switch, and a
// test injects the faults a real winder has (a slipping belt, a stall, a broken wire, a bouncing
// sensor, an emergency stop). Every case runs at the three delays an operator uses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "controller/controller.h"
#include "port/simulated_machine.h"
#include "support/no_op_panel.h"
#include "time/real_clock.h"

namespace keldravost {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::int32_t kTurns = 40;
constexpr std::int32_t kStepsPerTurn = 48;
constexpr std::int32_t kTolerance = 3;

// The operator: at every moment the machine stands still with its coils off, the next action
// of the script, or the end of the run once it has none left.
class OperatorPanel final : public NoOpPanel {
  public:
    std::function<void()> stop;
    std::deque<std::function<void()>> actions;
    std::string status_text;
    std::int32_t coils_on_while_waiting = 0;  // waits that found a coil byte on the indicators
    std::uint8_t coils = 0;

    std::function<void()> on_yield;

    void setStatusText(std::string_view text) override { status_text = std::string(text); }
    void yieldToEvents(YieldPoint) override {
        if (on_yield) {
            on_yield();
        }
    }
    void setIndicators(std::uint8_t byte) override { coils = byte; }
    void waitForOperator() override {
        coils_on_while_waiting += coils != 0 ? 1 : 0;
        if (actions.empty()) {
            stop();
            return;
        }
        auto action = std::move(actions.front());
        actions.pop_front();
        action();
    }
};

MachineInputSettings allInputs() {
    MachineInputSettings inputs;
    inputs.turn_sensor = {true, true};
    inputs.wire_switch = {true, true};
    inputs.emergency_stop = {true, false};
    inputs.turn_tolerance_steps = kTolerance;
    return inputs;
}

// A controller on the simulated machine with every input fitted, on the virtual clock, set up as
// after start-up for gauge 32 on a 1 inch winding (17 carriage steps a turn on every other winder
// step), and an operator who homes and starts it first.
struct SensedRig {
    VirtualClock clock;
    SimulatedMachine machine{true};
    OperatorPanel panel;
    Controller ctl{machine, clock, panel};

    explicit SensedRig(std::int16_t delay_ms) {
        machine.fitInputs(clock, allInputs());
        ctl.initialiseConstants();
        ctl.Option2_Click(0);
        ctl.PORTADDRESS = 0x378;
        ctl.setMachineInputs(allInputs());
        ctl.SLIDESTEPS_PER_WIND = 17;
        ctl.STEP_RATIO = 2;
        ctl.MAX_SLIDESTEPS = 1496;
        ctl.TOTAL_WINDINGS = kTurns;
        ctl.MILLISECOND_DELAY = delay_ms;
        panel.stop = [this] { ctl.requestStop(); };
        panel.actions.push_back([this] {
            ctl.BUILD_BUTTON_KeyPress('H');
            ctl.BUILD_BUTTON_KeyPress('S');
        });
    }
};

class SensedWinding : public ::testing::TestWithParam<std::int16_t> {
  protected:
    SensedRig rig{GetParam()};
    SimulatedMachine& machine = rig.machine;
    OperatorPanel& panel = rig.panel;
    Controller& ctl = rig.ctl;

    void then(std::function<void()> action) { panel.actions.push_back(std::move(action)); }
    void wind() { ctl.BUILD_BUTTON_Click(); }
    bool pausedWithCoilsOff() const {
        return ctl.COMMAND_STATE == CommandState::INITHOME && machine.dataRegister() == 0;
    }
};

TEST_P(SensedWinding, AWindWithoutFaultsHasEveryTurnChecked) {
    std::int32_t checked_beyond_wound = 0;
    panel.on_yield = [&] {
        checked_beyond_wound =
            std::max(checked_beyond_wound, ctl.sensed.counts.turns_sensed - ctl.REVCOUNT);
    };
    wind();
    EXPECT_EQ(checked_beyond_wound, 0) << "more turns checked than wound, mid-wind";
    EXPECT_EQ(ctl.REVCOUNT, kTurns);
    EXPECT_EQ(machine.formSteps(), kTurns * kStepsPerTurn);
    EXPECT_EQ(ctl.sensed.counts.turns_sensed, kTurns);
    EXPECT_EQ(ctl.sensed.counts.turns_missed, 0);
    EXPECT_EQ(ctl.sensed.stop_count, 0u);
    EXPECT_EQ(panel.coils_on_while_waiting, 0);
}

TEST_P(SensedWinding, CheckingEveryTurnChangesNoByteOfAWindWithoutFaults) {
    wind();
    // The same wind on a machine without inputs, the controller told of none.
    VirtualClock plain_clock;
    SimulatedMachine plain{true};
    OperatorPanel plain_panel;
    Controller plain_ctl{plain, plain_clock, plain_panel};
    plain_ctl.initialiseConstants();
    plain_ctl.Option2_Click(0);
    plain_ctl.SLIDESTEPS_PER_WIND = ctl.SLIDESTEPS_PER_WIND;
    plain_ctl.STEP_RATIO = ctl.STEP_RATIO;
    plain_ctl.MAX_SLIDESTEPS = ctl.MAX_SLIDESTEPS;
    plain_ctl.TOTAL_WINDINGS = kTurns;
    plain_ctl.MILLISECOND_DELAY = GetParam();
    plain_panel.stop = [&] { plain_ctl.requestStop(); };
    plain_panel.actions.push_back([&] {
        plain_ctl.BUILD_BUTTON_KeyPress('H');
        plain_ctl.BUILD_BUTTON_KeyPress('S');
    });
    plain_ctl.BUILD_BUTTON_Click();

    EXPECT_EQ(machine.writes(), plain.writes());
    EXPECT_EQ(machine.motion().winder_steps, plain.motion().winder_steps);
    EXPECT_EQ(machine.motion().carriage_steps_forward, plain.motion().carriage_steps_forward);
    EXPECT_EQ(machine.motion().winder_reenergisings, plain.motion().winder_reenergisings);
    EXPECT_EQ(ctl.totalWaitMilliseconds(), plain_ctl.totalWaitMilliseconds());
    EXPECT_EQ(machine.dataRegister(), plain.dataRegister());
}

TEST_P(SensedWinding, ABouncingSensorNeverAddsATurn) {
    // A worn contact that chatters for most of a millisecond at each edge.
    machine.bounceSensor(std::chrono::microseconds(700));
    wind();
    EXPECT_EQ(ctl.REVCOUNT, kTurns);
    EXPECT_EQ(ctl.sensed.counts.turns_sensed, kTurns);
    EXPECT_EQ(ctl.sensed.counts.turns_missed, 0);
}

// A slip or a stall stops the wind within a turn of it, coils off, naming the turn and what was
// seen; C then goes on and the wind is finished with the turns the form really made.
struct TurnFault {
    const char* what;
    std::function<void(SimulatedMachine&)> inject;
    std::int64_t fault_turn;
    const char* said;
};

class TurnFaults : public ::testing::TestWithParam<std::int16_t> {};

TEST_P(TurnFaults, ASlipOrAStallPausesWithinATurnWithTheCoilsOffNamingTheTurn) {
    const std::vector<TurnFault> faults{
        // The form falls behind: the next pulse would come after its window has closed.
        {"a belt slipping six steps", [](SimulatedMachine& m) { m.slipAtTurn(12, 6); }, 12,
         "no pulse from the turn sensor; the winder may have slipped. Check the coil, then "
         "press C to go on or T to end."},
        {"noise on the sensor's line", [](SimulatedMachine& m) { m.glitchSensorAtTurn(15); }, 15,
         "a pulse from the turn sensor 23 steps late (3 allowed); the winder may have slipped. "
         "Check the coil, then press C to go on or T to end."},
        {"a belt slipping a whole turn", [](SimulatedMachine& m) { m.slipAtTurn(20, 48); }, 20,
         "no pulse from the turn sensor; the winder may have slipped. Check the coil, then "
         "press C to go on or T to end."},
        {"a stalled form", [](SimulatedMachine& m) { m.stallAtTurn(30); }, 30,
         "no pulse from the turn sensor; the winder may have slipped. Check the coil, then "
         "press C to go on or T to end."},
    };
    for (const TurnFault& fault : faults) {
        SCOPED_TRACE(fault.what);
        SensedRig rig(GetParam());
        SimulatedMachine& machine = rig.machine;
        OperatorPanel& panel = rig.panel;
        Controller& ctl = rig.ctl;
        fault.inject(machine);
        std::int64_t motor_steps_at_pause = 0;
        bool paused = false;
        std::string status;
        panel.actions.push_back([&] {
            paused = ctl.COMMAND_STATE == CommandState::INITHOME && machine.dataRegister() == 0;
            motor_steps_at_pause = machine.motorSteps();
            status = panel.status_text;
            ctl.BUILD_BUTTON_KeyPress('C');
        });
        ctl.BUILD_BUTTON_Click();

        EXPECT_TRUE(paused) << "the wind went on";
        // The fault comes in the middle of its turn (step 24); the next pulse was due within a
        // turn of it, and is missed once the tolerance past it has been played.
        const std::int64_t fault_at = (fault.fault_turn - 1) * kStepsPerTurn + kStepsPerTurn / 2;
        EXPECT_LE(motor_steps_at_pause - fault_at, kStepsPerTurn + kTolerance + 1);
        EXPECT_GT(motor_steps_at_pause, fault_at);
        EXPECT_THAT(status, StartsWith("turn "));
        EXPECT_THAT(status, HasSubstr(fault.said));
        const std::int32_t turn_named = std::stoi(status.substr(5));
        EXPECT_GE(turn_named, fault.fault_turn);
        EXPECT_LE(turn_named, fault.fault_turn + 1);
        EXPECT_EQ(ctl.sensed.counts.turns_missed >= 1, true);
        ASSERT_GE(ctl.sensed.stop_count, 1u);
        EXPECT_EQ(ctl.sensed.keptStop(0).turn, turn_named);
        EXPECT_EQ(panel.coils_on_while_waiting, 0);
    }
}

TEST_P(SensedWinding, AFaultSeenAtTheCoilsLastStepEndsTheCoilInsteadOfPausingPastIt) {
    // The magnet where the last turn's missed pulse is judged at its very last step: due at
    // step 44 (seen a step late), missed once step 47 + 1 is played.
    machine.fitInputs(rig.clock, allInputs(), 43);
    machine.stallAtTurn(kTurns);
    then([&] { ctl.BUILD_BUTTON_KeyPress('C'); });
    wind();
    EXPECT_EQ(ctl.REVCOUNT, kTurns);
    EXPECT_EQ(ctl.COMMAND_STATE, CommandState::GETSTART);
    EXPECT_LE(machine.motorSteps(), kTurns * kStepsPerTurn);
    EXPECT_THAT(panel.status_text,
                StartsWith("turn " + std::to_string(kTurns) + ": no pulse from the turn sensor"));
    EXPECT_EQ(panel.coils_on_while_waiting, 0);
}

TEST_P(SensedWinding, AWireBreakPausesAfterTheLastFullTurnAndCGoesOnWithTheCountRight) {
    machine.breakWireAtTurn(25);
    std::string status;
    std::int32_t revcount_at_pause = -1;
    std::int32_t sensed_at_pause = -1;
    std::int64_t form_at_pause = 0;
    bool paused = false;
    then([&] {
        paused = pausedWithCoilsOff();
        status = panel.status_text;
        revcount_at_pause = ctl.REVCOUNT;
        sensed_at_pause = ctl.sensed.counts.turns_sensed;
        form_at_pause = machine.formSteps();
        // C is refused while the switch still says broken.
        ctl.BUILD_BUTTON_KeyPress('C');
        EXPECT_EQ(ctl.COMMAND_STATE, CommandState::INITHOME);
        EXPECT_EQ(panel.status_text,
                  "The wire is still slack or broken: splice it, then press C (the soft start "
                  "follows)");
        machine.spliceWire();
        // The next step's reading sees the switch inactive again; the levels until then are the
        // last read, so the wind goes on once the operator presses C after the splice.
    });
    then([&] { ctl.BUILD_BUTTON_KeyPress('C'); });
    wind();

    EXPECT_TRUE(paused);
    EXPECT_EQ(status,
              "Wire broken after turn 24: splice the wire, then press C (the soft start follows)");
    EXPECT_EQ(revcount_at_pause, 24);
    // Every full turn checked, and the turn the break cut short not counted as one.
    EXPECT_EQ(sensed_at_pause, 24);
    // The program cuts the lines at the next step after the switch's edge.
    EXPECT_LE(machine.stepsAfterBreak(), 1);
    EXPECT_EQ(ctl.sensed.counts.wire_breaks, 1);
    ASSERT_GE(ctl.sensed.stop_count, 1u);
    EXPECT_EQ(ctl.sensed.keptStop(0).kind, SensedStopKind::WireBreak);
    EXPECT_EQ(ctl.sensed.keptStop(0).turn, 24);
    // Gone on: the coil has its turns, the part turn before the break on top. Every revolution
    // starts on the first phase, so the motor's first step after the pause takes it there from
    // the phase it stood at: up to two steps either way.
    EXPECT_EQ(ctl.REVCOUNT, kTurns);
    EXPECT_NEAR(machine.formSteps() - form_at_pause, (kTurns - 24) * kStepsPerTurn, 2);
    EXPECT_EQ(ctl.sensed.counts.turns_sensed, kTurns);
    EXPECT_EQ(panel.coils_on_while_waiting, 0);
}

TEST_P(SensedWinding, AnEmergencyStopMidRampEndsTheMotionAndNoStartWhileItIsOpen) {
    // Ten steps into the first turn's soft start.
    machine.pressEmergencyStopAtStep(10);
    std::string status;
    bool ended = false;
    std::string refused;
    CarriageState way_kept = CarriageState::EMPTY;
    then([&] {
        ended = ctl.COMMAND_STATE == CommandState::GETSTART &&
                ctl.WINDER_STATE == WinderState::INITHOME && machine.dataRegister() == 0;
        status = panel.status_text;
        way_kept = ctl.TEMP_CARRIAGE_STATE;
        ctl.BUILD_BUTTON_Click();  // armed again: the stop still open refuses every motion
        for (const char key : {'R', 'L'}) {
            ctl.BUILD_BUTTON_KeyPress(key);
            EXPECT_EQ(ctl.JOGMODE, false) << key;
        }
        ctl.BUILD_BUTTON_KeyPress('H');
        ctl.BUILD_BUTTON_KeyPress('S');
        EXPECT_EQ(ctl.COMMAND_STATE, CommandState::INITHOME);
        refused = panel.status_text;
    });
    wind();
    EXPECT_TRUE(ended);
    EXPECT_EQ(status,
              "Emergency stop after turn 0: the wind has ended, its place kept. Close the stop "
              "before the machine moves again.");
    EXPECT_EQ(refused, "The emergency stop is open: close it before the machine moves.");
    EXPECT_EQ(machine.motorSteps(), 9);  // the tenth never reached the lines
    EXPECT_EQ(ctl.sensed.counts.emergency_stops, 1);
    // Kept for the resume the journal offers, as a pause keeps it.
    EXPECT_EQ(way_kept, CarriageState::FORWARD);
    EXPECT_EQ(panel.coils_on_while_waiting, 0);
}

// At the machine's own pace, on a computer busy with other work: a step that comes late is
// still the step it is, so the check (counted in steps, not in time) holds, and the sensor's
// readings stay a step apart.
TEST(SensedWindingInRealTime, EveryTurnIsCheckedAndAStallIsStillCaughtWithinATurn) {
    for (const bool stall : {false, true}) {
        SCOPED_TRACE(stall ? "stalled in turn 3" : "no fault");
        RealClock clock;
        SimulatedMachine machine{true};
        OperatorPanel panel;
        Controller ctl{machine, clock, panel};
        machine.fitInputs(clock, allInputs());
        machine.bounceSensor(std::chrono::microseconds(400));
        if (stall) {
            machine.stallAtTurn(3);
        }
        ctl.initialiseConstants();
        ctl.Option2_Click(0);
        ctl.setMachineInputs(allInputs());
        ctl.SLIDESTEPS_PER_WIND = 17;
        ctl.STEP_RATIO = 2;
        ctl.MAX_SLIDESTEPS = 1496;
        ctl.TOTAL_WINDINGS = 5;
        ctl.MILLISECOND_DELAY = 1;
        panel.stop = [&] { ctl.requestStop(); };
        panel.actions.push_back([&] {
            ctl.BUILD_BUTTON_KeyPress('H');
            ctl.BUILD_BUTTON_KeyPress('S');
        });
        ctl.BUILD_BUTTON_Click();
        if (stall) {
            EXPECT_EQ(ctl.COMMAND_STATE, CommandState::INITHOME);
            EXPECT_EQ(machine.dataRegister(), 0);
            // Turn 3's pulse (the magnet at its step 7) came before the stall at its step 24;
            // turn 4's, due at its step 8 (a reading sees a step late), is missed once the
            // tolerance past it has been played.
            EXPECT_THAT(panel.status_text, StartsWith("turn 4: no pulse from the turn sensor"));
            EXPECT_EQ(machine.motorSteps(), 3 * kStepsPerTurn + 8 + kTolerance + 1);
        } else {
            EXPECT_EQ(ctl.REVCOUNT, 5);
            EXPECT_EQ(ctl.sensed.counts.turns_sensed, 5);
            EXPECT_EQ(ctl.sensed.counts.turns_missed, 0);
        }
        EXPECT_EQ(panel.coils_on_while_waiting, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Delays, SensedWinding, ::testing::Values(1, 3, 10));
INSTANTIATE_TEST_SUITE_P(Delays, TurnFaults, ::testing::Values(1, 3, 10));

}  // namespace
}  // namespace keldravost
