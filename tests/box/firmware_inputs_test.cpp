// The step box's inputs on the simulated chip, with a simulated winder behind its lines: a turn
// sensor on the coil form, a wire switch and an emergency stop, each edge stamped with the
// chip's cycle, against what the box reports and what its lines do.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "box/box_frames.h"
#include "box/box_inputs_stream.h"
#include "box/box_machine.h"
#include "box/simulated_box.h"
#include "box/step_dir_lines.h"

namespace keldravost::testing {
namespace {

constexpr std::uint64_t kCutLatencyMaxCycles = BOX_CUT_LATENCY_MAX_US * kCyclesPerUs;
constexpr std::uint8_t kAllInputs = BOX_INPUT_ALL;

struct InputReport {
    std::uint8_t edge;
    std::uint8_t number;
    std::uint16_t steps_played;
};

std::vector<InputReport> inputReports(const PacedHost& host) {
    std::vector<InputReport> reports;
    for (const BoxMessage& message : host.all(BOX_INPUT_REPORT)) {
        reports.push_back({message.values[0], message.values[1], box_unpack12(&message.values[2])});
    }
    return reports;
}

std::vector<InputReport> reportsOf(const std::vector<InputReport>& reports, std::uint8_t edge) {
    std::vector<InputReport> found;
    for (const InputReport& report : reports) {
        if (report.edge == edge) {
            found.push_back(report);
        }
    }
    return found;
}

std::uint8_t askStatus(SimulatedBox& box, PacedHost& host, std::uint8_t* off_reason = nullptr) {
    box.send(frame(BOX_STATUS));
    box.runUntilSent();
    box.runFor(2 * kMs);
    host.poll();
    const BoxMessage* reply = host.last(BOX_STATUS_REPLY);
    EXPECT_NE(reply, nullptr);
    if (reply == nullptr) {
        return 0;
    }
    if (off_reason != nullptr) {
        *off_reason = reply->values[1];
    }
    return reply->values[0];
}

struct Pace {
    const char* name;
    std::int64_t wait_us;
};
constexpr Pace kPaces[] = {{"1 ms", 1000}, {"3 ms", 3000}, {"10 ms", 10000}};

// Every turn of the form brings the sensor's magnet past once, and the box reports each pass
// once, numbered in order, with the steps it had played then: the step that brought the form
// to the sensor (on STEP/DIR, whose pulses are spread over the wait after it, that step or the
// next), also when the edge comes at that step's very moment, before the box has counted it. A
// bouncing sensor gives the same reports: its chatter settles well inside the box's debounce
// time, so no turn is ever counted twice.
TEST(StepBoxInputs, EachTurnOfTheFormIsReportedOnceAtItsPlaceInTheTurnBounceOrNot) {
    constexpr std::uint32_t kTurns = 8;
    for (const OutputLines& lines : {kPhaseOutput, kStepDirOutput}) {
        for (const Pace& pace : kPaces) {
            for (const auto& [bounce, lag] :
                 {std::pair{0, BoxMachineSetup{}.rotor_lag_cycles}, std::pair{4, std::uint64_t{0}},
                  std::pair{0, std::uint64_t{0}}}) {
                SCOPED_TRACE(std::string(lines.name) + ", " + pace.name +
                             (bounce ? ", bouncing" : ", clean") + ", lag " + std::to_string(lag));
                SimulatedBox box(stepBoxFirmwareElf(), wiringFor(lines));
                BoxMachineSetup setup = machineFor(lines);
                setup.bounce_changes = bounce;
                setup.rotor_lag_cycles = lag;
                box.attachMachine(setup);
                PacedHost host(box);
                host.connect(machineAndInputs(lines, BOX_INPUT_TURN_SENSOR, activeHighOf(setup)));
                host.play(winderTurns(kTurns, pace.wait_us));
                box.runFor(20 * kMs);
                host.poll();
                ASSERT_TRUE(host.errors().empty()) << "error " << int(host.errors()[0]);
                ASSERT_EQ(box.machine()->formTurns(), kTurns);

                const std::vector<InputReport> reports = inputReports(host);
                ASSERT_EQ(reports.size(), kTurns);
                ASSERT_EQ(box.machine()->sensorPulses(), static_cast<int>(kTurns));
                for (std::size_t i = 0; i < reports.size(); ++i) {
                    EXPECT_EQ(reports[i].edge, BOX_EDGE_TURN_PULSE);
                    EXPECT_EQ(reports[i].number, i);
                    // The form reaches the sensor at its place in turn i; the first step counts
                    // as one, as the program counts it.
                    const auto place = static_cast<std::uint16_t>(
                        setup.sensor_place / motorStepsPerStep(lines) + i * kFullStepsPerTurn);
                    if (lines.mode == BOX_MODE_PHASES) {
                        EXPECT_EQ(reports[i].steps_played, place) << "turn " << i;
                    } else {
                        EXPECT_GE(reports[i].steps_played, place) << "turn " << i;
                        EXPECT_LE(reports[i].steps_played, place + 1) << "turn " << i;
                    }
                }
            }
        }
    }
}

// The debounce: a level that stands less than its time makes no edge, however often; one that
// stands longer makes one. The sensor at rest, a glitch of each length on its line.
TEST(StepBoxInputs, ASensorGlitchShorterThanTheDebounceMakesNoEdgeALongerOneMakesOne) {
    constexpr std::uint64_t kDebounceCycles = BOX_DEBOUNCE_TICKS * kTick;
    const struct {
        std::uint64_t glitch_cycles;
        int times;
        std::size_t reports;
    } cases[] = {
        {kCyclesPerUs, 1, 0},
        {20 * kCyclesPerUs, 10, 0},
        {kDebounceCycles - 20 * kCyclesPerUs, 5, 0},
        {kDebounceCycles + 40 * kCyclesPerUs, 1, 1},
        {2 * kMs, 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.glitch_cycles) + " cycles, " + std::to_string(c.times) +
                     " times");
        SimulatedBox box(stepBoxFirmwareElf());
        PacedHost host(box);
        host.connect(machineAndInputs(kPhaseOutput, BOX_INPUT_TURN_SENSOR, 0));
        for (int i = 0; i < c.times; ++i) {
            box.setInputLine(BoxInput::TurnSensor, false);
            box.runFor(c.glitch_cycles);
            box.setInputLine(BoxInput::TurnSensor, true);
            box.runFor(3 * kMs);
        }
        box.runFor(15 * kMs);
        host.poll();
        EXPECT_EQ(reportsOf(inputReports(host), BOX_EDGE_TURN_PULSE).size(), c.reports);
        EXPECT_TRUE(host.errors().empty());
    }
}

// A wire break mid-wind: the box has every line off within its stated latency of the switch's
// edge, keeps them off, and tells the host the steps that had reached the lines, exactly those
// the winder's motor made; its status says why it halted and that the wire is slack.
TEST(StepBoxInputs, AWireBreakCutsTheLinesWithinTheStatedLatencyAndTellsTheStepsPlayed) {
    for (const OutputLines& lines : {kPhaseOutput, kStepDirOutput}) {
        for (const Pace& pace : kPaces) {
            for (const std::uint32_t into_turn : {5u, 20u, 47u}) {
                SCOPED_TRACE(std::string(lines.name) + ", " + pace.name + ", " +
                             std::to_string(into_turn) + " steps into turn 3");
                SimulatedBox box(stepBoxFirmwareElf(), wiringFor(lines));
                BoxMachineSetup setup = machineFor(lines);
                setup.wire_break_at_step =
                    (3 * kFullStepsPerTurn + into_turn) * motorStepsPerStep(lines);
                box.attachMachine(setup);
                PacedHost host(box);
                host.connect(machineAndInputs(lines, kAllInputs, activeHighOf(setup)));
                host.play(winderTurns(6, pace.wait_us));
                box.runFor(20 * kMs);
                host.poll();

                const std::uint64_t edge = firstChange(box, BoxInput::WireSwitch, false);
                ASSERT_NE(edge, UINT64_MAX) << "the wire never broke";
                const std::uint64_t off = linesOffFrom(lines, box, edge);
                ASSERT_NE(off, UINT64_MAX) << "the lines never went off";
                EXPECT_LE(off - edge, kCutLatencyMaxCycles);
                EXPECT_FALSE(linesOnAfter(lines, box, off));

                const std::vector<InputReport> breaks =
                    reportsOf(inputReports(host), BOX_EDGE_WIRE_BREAK);
                ASSERT_EQ(breaks.size(), 1u);
                const std::int64_t motor_steps_at_cut =
                    box.machine()->motorSteps() / motorStepsPerStep(lines);
                if (lines.mode == BOX_MODE_PHASES) {
                    EXPECT_EQ(breaks[0].steps_played, motor_steps_at_cut);
                } else {
                    // The pulses of the last step played are cut short with it.
                    EXPECT_GE(breaks[0].steps_played, motor_steps_at_cut);
                    EXPECT_LE(breaks[0].steps_played, motor_steps_at_cut + 1);
                }
                std::uint8_t reason = 0;
                const std::uint8_t flags = askStatus(box, host, &reason);
                EXPECT_NE(flags & BOX_FLAG_HALTED, 0);
                EXPECT_NE(flags & BOX_FLAG_WIRE_SLACK, 0);
                EXPECT_EQ(flags & BOX_FLAG_LINES_ON, 0);
                EXPECT_EQ(reason, BOX_OFF_WIRE_BREAK);
            }
        }
    }
}

// An emergency stop opened mid-ramp: the lines go off within the stated latency, and stay off
// while it is open whatever the host sends (a hello, the machine named again, steps, the inputs
// frame without the stop); status and hello say so. Once it has stood closed, a new session
// winds again.
TEST(StepBoxInputs, AnEmergencyStopHoldsTheLinesOffWhateverTheHostSendsUntilItCloses) {
    for (const OutputLines& lines : {kPhaseOutput, kStepDirOutput}) {
        SCOPED_TRACE(lines.name);
        SimulatedBox box(stepBoxFirmwareElf(), wiringFor(lines));
        BoxMachineSetup setup = machineFor(lines);
        setup.emergency_stop_at_step = (kRampSteps / 2) * motorStepsPerStep(lines);
        box.attachMachine(setup);
        PacedHost host(box);
        const std::vector<std::uint8_t> named =
            machineAndInputs(lines, kAllInputs, activeHighOf(setup));
        host.connect(named);
        host.play(winderTurns(2, 1000));
        const std::uint64_t edge = firstChange(box, BoxInput::EmergencyStop, true);
        ASSERT_NE(edge, UINT64_MAX);
        const std::uint64_t off = linesOffFrom(lines, box, edge);
        ASSERT_NE(off, UINT64_MAX);
        EXPECT_LE(off - edge, kCutLatencyMaxCycles);
        ASSERT_EQ(reportsOf(inputReports(host), BOX_EDGE_STOP_OPENED).size(), 1u);

        // Whatever the host sends meanwhile.
        const std::vector<std::vector<std::uint8_t>> attempts = {
            helloFrame(),
            named,
            frame(BOX_INPUTS, {0, 0}),
            frame(BOX_MACHINE, {lines.mode, 0}),
        };
        for (const auto& attempt : attempts) {
            box.send(attempt);
            box.runUntilSent();
            box.send(host.step(0x01, 250, true));
            box.send(host.step(0x02, 250));
            box.send(host.step(0x04, 250));
            box.runFor(10 * kMs);
        }
        host.poll();
        EXPECT_FALSE(linesOnAfter(lines, box, off));
        std::uint8_t reason = 0;
        const std::uint8_t flags = askStatus(box, host, &reason);
        EXPECT_NE(flags & BOX_FLAG_STOP_OPEN, 0);
        EXPECT_NE(flags & BOX_FLAG_HALTED, 0);
        EXPECT_EQ(reason, BOX_OFF_EMERGENCY_STOP);
        const BoxMessage* inputs = host.last(BOX_INPUTS_REPLY);
        ASSERT_NE(inputs, nullptr);
        EXPECT_NE(inputs->values[0] & BOX_INPUT_EMERGENCY_STOP, 0) << "the stop was unfitted";

        // Closed, and left to stand: a new session winds.
        box.setInputLine(BoxInput::EmergencyStop,
                         box.machine()->levelFor(BoxInput::EmergencyStop, false));
        box.runFor(5 * kMs);
        host.poll();
        EXPECT_EQ(reportsOf(inputReports(host), BOX_EDGE_STOP_CLOSED).size(), 1u);
        const std::uint64_t closed = box.cycle();
        PacedHost again(box);
        again.connect(named);
        again.play(winderTurns(1, 1000));
        EXPECT_TRUE(again.errors().empty());
        EXPECT_TRUE(linesOnAfter(lines, box, closed));
    }
}

// A box told of no input reads none: the same wind with every input line thrown about meanwhile
// (an emergency stop "open", a wire switch "active", a sensor chattering) plays exactly the same
// line changes at the same cycles as with them at rest, and reports nothing.
TEST(StepBoxInputs, ABoxToldOfNoInputPlaysExactlyAsWithoutThem) {
    for (const OutputLines& lines : {kPhaseOutput, kStepDirOutput}) {
        SCOPED_TRACE(lines.name);
        std::vector<std::vector<SimulatedBox::PinChange>> runs;
        for (const bool thrown : {false, true}) {
            SimulatedBox box(stepBoxFirmwareElf(), wiringFor(lines));
            PacedHost host(box);
            host.connect(machineFrames(lines.mode, {kPulsesPerStep, 1}, {kPulsesPerStep, 1}));
            if (thrown) {
                for (int i = 0; i < 40; ++i) {
                    box.at(box.cycle() + static_cast<std::uint64_t>(i) * 3 * kMs + kMs, [&box, i] {
                        box.setInputLine(BoxInput::TurnSensor, i % 2 != 0);
                        box.setInputLine(BoxInput::WireSwitch, i % 3 != 0);
                        box.setInputLine(BoxInput::EmergencyStop, i % 4 == 0);
                    });
                }
            }
            host.play(winderTurns(2, 1000));
            box.runFor(20 * kMs);
            host.poll();
            EXPECT_TRUE(host.errors().empty());
            EXPECT_TRUE(host.all(BOX_INPUT_REPORT).empty());
            runs.push_back(box.pinChanges());
        }
        ASSERT_EQ(runs[0].size(), runs[1].size());
        for (std::size_t i = 0; i < runs[0].size(); ++i) {
            EXPECT_EQ(runs[0][i].cycle, runs[1][i].cycle) << "change " << i;
            EXPECT_EQ(runs[0][i].coils, runs[1][i].coils) << "change " << i;
        }
    }
}

// A turn slipped or a stall shows in the reports as the pulse that never came: between two
// reports twice a turn's steps, or none after the stall, though the steps went on.
TEST(StepBoxInputs, ASlipOrAStallLeavesTheTurnsPulseOut) {
    const struct {
        const char* name;
        bool stall;
        std::size_t reports;
    } cases[] = {{"slip at turn 3", false, 5}, {"stall at turn 3", true, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedBox box(stepBoxFirmwareElf());
        BoxMachineSetup setup = machineFor(kPhaseOutput);
        (c.stall ? setup.stall_at_turn : setup.slip_at_turn) = 3;
        box.attachMachine(setup);
        PacedHost host(box);
        host.connect(machineAndInputs(kPhaseOutput, BOX_INPUT_TURN_SENSOR, 0));
        host.play(winderTurns(6, 1000));
        box.runFor(20 * kMs);
        host.poll();
        const std::vector<InputReport> reports = inputReports(host);
        ASSERT_EQ(reports.size(), c.reports);
        if (!c.stall) {
            EXPECT_EQ(reports[3].steps_played - reports[2].steps_played, 2 * kFullStepsPerTurn);
        }
    }
}

// The inputs frame: what the box took, and the state it reads, in its reply and its status.
TEST(StepBoxInputs, TheInputsFrameIsAnsweredWithWhatTheBoxTookAndReads) {
    SimulatedBox box(stepBoxFirmwareElf());
    PacedHost host(box);
    host.connect(machineFrames(BOX_MODE_PHASES));
    const struct {
        std::uint8_t fitted;
        std::uint8_t active_high;
        bool sensor_high;
        bool wire_high;
        std::uint8_t active;
    } cases[] = {
        {0, 0, false, false, 0},
        {BOX_INPUT_TURN_SENSOR, 0, false, true, BOX_INPUT_TURN_SENSOR},
        {BOX_INPUT_TURN_SENSOR, BOX_INPUT_TURN_SENSOR, false, true, 0},
        {BOX_INPUT_TURN_SENSOR | BOX_INPUT_WIRE_SWITCH, BOX_INPUT_WIRE_SWITCH, true, true,
         BOX_INPUT_WIRE_SWITCH},
        {BOX_INPUT_WIRE_SWITCH, 0, false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fitted) + "/" + std::to_string(c.active_high));
        box.setInputLine(BoxInput::TurnSensor, c.sensor_high);
        box.setInputLine(BoxInput::WireSwitch, c.wire_high);
        box.runFor(kMs);
        box.send(frame(BOX_INPUTS, {c.fitted, c.active_high}));
        box.runUntilSent();
        box.runFor(2 * kMs);
        host.poll();
        const BoxMessage* reply = host.last(BOX_INPUTS_REPLY);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->values[0], c.fitted);
        EXPECT_EQ(reply->values[1], c.active_high);
        EXPECT_EQ(reply->values[2], c.active);
        const std::uint8_t flags = askStatus(box, host);
        EXPECT_EQ((flags & BOX_FLAG_SENSOR_ACTIVE) != 0, (c.active & BOX_INPUT_TURN_SENSOR) != 0);
        EXPECT_EQ((flags & BOX_FLAG_WIRE_SLACK) != 0, (c.active & BOX_INPUT_WIRE_SWITCH) != 0);
        // Re-set to rest for the next case: the wire switch newly active halted the box.
        box.send(helloFrame());
        box.send(machineFrames(BOX_MODE_PHASES));
        box.runUntilSent();
        box.runFor(2 * kMs);
    }
}

}  // namespace
}  // namespace keldravost::testing
