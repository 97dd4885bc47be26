// The STEP/DIR machine's arithmetic on the program's side: the ratios the box is told, the pulse
// rates a coil asks for and the refusal of one too fast, and the settings' text forms.

#include "port/step_dir_machine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "box_protocol.h"

namespace keldravost {
namespace {

using ::testing::HasSubstr;

// Checks the arithmetic that turns a motor drive into pulses, and the settings text that describes
// one. A drive's motor steps, microsteps and lead become a reduced pulse ratio; the ratio, rounded
// up to whole pulses and divided by the step delay, gives the rate that is held against the box's
// limits. The rate tests put the same drives into a MachineSettings, where the output mode decides
// whether a limit applies at all. The last test goes through the field table, whose parse and text
// functions must undo each other. The helper here builds a drive from its numbers, with a lead of
// 0.05 in unless told otherwise.
AxisDrive drive(std::int32_t motor_steps, std::int32_t microsteps,
                std::int64_t lead_microinch = 50'000) {
    AxisDrive d;
    d.motor_steps_per_rev = motor_steps;
    d.microsteps = microsteps;
    d.lead_microinch = lead_microinch;
    return d;
}

TEST(StepDirMachine, RatiosAreTheReducedFractionOfPulsesAProgramStep) {
    struct Case {
        const char* name;
        // Chooses the ratio function: the winder's takes no account of the lead, so its rows leave
        // the default in place.
        bool carriage;
        AxisDrive drive;
        std::uint32_t numerator;
        std::uint32_t denominator;
        // The whole pulses a single step may get when the ratio is no whole number: 200/3 is
        // 66.67, so a step gets 66 or 67. A whole ratio makes the two equal.
        std::uint32_t fewest;
        std::uint32_t most;
    };
    // A winder step is 1/48 of a turn and a carriage step 1/1536 in. So 200 x 16 gives 3200/48 =
    // 200/3 on the winder, and with a 0.05 in lead 64,000 pulses an inch, over 1536 = 125/3, on
    // the carriage.
    const std::vector<Case> cases = {
        {"winder 200 x 16", false, drive(200, 16), 200, 3, 66, 67},
        {"winder 200 x 1", false, drive(200, 1), 25, 6, 4, 5},
        {"winder 48 x 1: the machine the program was made for", false, drive(48, 1), 1, 1, 1, 1},
        {"winder 400 x 256", false, drive(400, 256), 6400, 3, 2133, 2134},
        {"carriage 200 x 16, 0.05 in", true, drive(200, 16, 50'000), 125, 3, 41, 42},
        {"carriage 48 x 1, 1/32 in", true, drive(48, 1, 31'250), 1, 1, 1, 1},
        {"carriage 200 x 8, 0.125 in", true, drive(200, 8, 125'000), 25, 3, 8, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PulseRatio ratio =
            c.carriage ? carriagePulseRatio(c.drive) : winderPulseRatio(c.drive);
        EXPECT_EQ(ratio.numerator, c.numerator);
        EXPECT_EQ(ratio.denominator, c.denominator);
        EXPECT_TRUE(ratio.exact);
        EXPECT_EQ(ratio.fewestPerStep(), c.fewest);
        EXPECT_EQ(ratio.mostPerStep(), c.most);
    }
}

// An 8 mm lead (0.314961 in) has no fraction small enough for the box's frame: the nearest that
// fits is taken, and how far it runs is said.
TEST(StepDirMachine, ARatioTooFineForTheFrameIsTheNearestThatFitsWithItsDrift) {
    const PulseRatio ratio = carriagePulseRatio(drive(200, 16, 314'961));
    EXPECT_LE(ratio.numerator, BOX_AXIS_NUMERATOR_MAX);
    EXPECT_LE(ratio.denominator, BOX_AXIS_DENOMINATOR_MAX);
    // Pulses a turn over program steps a turn: the lead in millionths of an inch, times 1536 steps
    // an inch.
    const double exact = 3200.0 * 1e6 / (314'961.0 * 1536.0);
    // A relative error of 1e-9 is 0.001 parts per million, the same bound the drift is held to
    // below.
    EXPECT_NEAR(ratio.perStep(), exact, exact * 1e-9);
    EXPECT_LT(std::abs(ratio.drift_ppm), 0.001);
    // Only a rounded ratio has a drift to tell of, so the text is looked at in that case alone.
    if (!ratio.exact) {
        EXPECT_THAT(spacingText(ratio), HasSubstr("ratio rounded"));
    }
}

TEST(StepDirMachine, ACoilTooFastForTheBoxIsRefusedNamingTheLimitAndTheSetting) {
    MachineSettings machine;
    machine.mode = OutputMode::StepDir;
    machine.winder = drive(200, 16);
    machine.carriage = drive(200, 16, 50'000);
    // Limits of a slower box, so that each of the three needs refuses at a delay of its own.
    const BoxPulseLimits limits{20'000, 25'000};
    struct Case {
        std::int32_t delay_ms;
        bool refused;
        // Pieces that must all appear in the refusal; empty for an accepted delay, which has no
        // text to search.
        std::vector<std::string> said;
    };
    const std::vector<Case> cases = {
        // 67 pulses a ms on the winder alone.
        {1,
         true,
         {"20,000", "at a delay of 1 ms the winder alone needs 67,000 pulses a second",
          "Raise the delay to 4 ms", "microsteps"}},
        {3, true, {"22,334", "the winder alone needs", "4 ms"}},
        // 67 + 42 pulses in 4 ms: 27,250 a second together, over 25,000; in 5 ms 21,800.
        {4,
         true,
         {"both motors together need 27,250 pulses a second", "25,000", "Raise the delay to 5 ms"}},
        {5, false, {}},
        {0, true, {"unbounded", "delay"}},
        {20, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay_ms);
        const auto refusal = tooFastForBox(machine, c.delay_ms, limits);
        // Stops the test on a mismatch, so that the refusal is never dereferenced when there is
        // none.
        ASSERT_EQ(refusal.has_value(), c.refused);
        for (const std::string& text : c.said) {
            EXPECT_THAT(*refusal, HasSubstr(text));
        }
    }
    machine.mode = OutputMode::Phases;
    EXPECT_FALSE(tooFastForBox(machine, 0, limits)) << "phases need no pulses";
}

// The box's own limits: the winder at 1/16 on a 200-step motor and a 0.05 in lead winds at 2 ms
// (67 + 42 pulses a step, 54,500 a second together) and is refused at 1 ms (67,000 on the winder).
TEST(StepDirMachine, TheBoxTakesA16thMicrosteppedWinderAtTwoMilliseconds) {
    MachineSettings machine;
    machine.mode = OutputMode::StepDir;
    machine.winder = drive(200, 16);
    machine.carriage = drive(200, 16, 50'000);
    const BoxPulseLimits limits{BOX_PULSE_RATE_ONE_AXIS, BOX_PULSE_RATE_BOTH_AXES};
    // The winder alone makes 67 pulses in 2 ms, 33,500 a second, well within its own limit.
    EXPECT_FALSE(tooFastForBox(machine, 2, limits));
    const auto refusal = tooFastForBox(machine, 1, limits);
    ASSERT_TRUE(refusal);
    EXPECT_THAT(*refusal, HasSubstr("the winder alone needs 67,000 pulses a second"));
    EXPECT_THAT(*refusal, HasSubstr("60,000"));
    EXPECT_THAT(*refusal, HasSubstr("Raise the delay to 2 ms"));
}

TEST(StepDirMachine, BothMotorsTogetherHaveTheirOwnLimit) {
    MachineSettings machine;
    machine.mode = OutputMode::StepDir;
    machine.winder = drive(200, 8);             // 33 1/3 a step
    machine.carriage = drive(200, 16, 25'000);  // 83 1/3 a step
    // Whole pulses are 34 and 84 a step, 118 together: 39,333 a second at 3 ms, and 29,500 at 4
    // ms. The carriage alone reaches 28,000, so the one-axis limit plays no part.
    const BoxPulseLimits limits{100'000, 30'000};
    const auto refusal = tooFastForBox(machine, 3, limits);
    ASSERT_TRUE(refusal);
    EXPECT_THAT(*refusal, HasSubstr("both motors together"));
    EXPECT_THAT(*refusal, HasSubstr("30,000"));
    EXPECT_THAT(*refusal, HasSubstr("Raise the delay to 4 ms"));
}

TEST(StepDirMachine, EachFieldReadsBackWhatItWritesAndRefusesNonsenseNamingTheFix) {
    MachineSettings changed;
    changed.mode = OutputMode::StepDir;
    changed.winder = drive(400, 32);
    changed.winder.reversed = true;
    // A lead using all six decimals, so a text form that dropped a digit would not read back the
    // same.
    changed.carriage = drive(200, 4, 314'961);
    changed.inputs.turn_sensor = {true, false};
    changed.inputs.wire_switch = {true, true};
    changed.inputs.emergency_stop = {true, false};
    changed.inputs.turn_tolerance_steps = 5;
    for (const MachineField& field : machineFields()) {
        SCOPED_TRACE(std::string(field.key));
        MachineSettings read;
        // A parse returns the problem, so false means accepted. Only this field's text is
        // compared, as the rest of the fresh machine still holds its defaults.
        EXPECT_FALSE(field.parse(field.text(changed), read));
        EXPECT_EQ(field.text(read), field.text(changed));
    }
    struct Bad {
        std::string_view option;
        std::string text;
        std::string said;
    };
    // Each row pairs a refused text with the part of the message that tells what is accepted. The
    // lead 0.0000001 is a tenth of a millionth of an inch, finer than the unit a lead is kept in.
    const std::vector<Bad> bad = {
        {"output", "stepdir", "phases (four-coil motors) or step-dir"},
        {"winder-microsteps", "12", "1, 2, 4, 8, 16, 32, 64, 128 or 256"},
        {"winder-motor-steps", "0", "from 1 to 10000"},
        {"carriage-motor-steps", "200.5", "whole number"},
        {"carriage-lead", "0", "above 0"},
        {"carriage-lead", "0.0000001", "six decimals"},
        {"carriage-lead", "8mm", "inches"},
        {"carriage-reversed", "maybe", "yes or no"},
        {"turn-sensor", "yes", "none (not fitted), low or high"},
        {"wire-switch", "LOW", "slack or broken"},
        {"emergency-stop", "nc", "the stop is pressed"},
        {"turn-tolerance", "0", "from 1 to 12"},
        {"turn-tolerance", "13", "from 1 to 12"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.text);
        const MachineField* field = nullptr;
        for (const MachineField& f : machineFields()) {
            if (f.option == b.option) {
                // The pointer is used after the loop, so the table's entries must outlive it.
                field = &f;
            }
        }
        // Catches an option name in the rows above that no field carries.
        ASSERT_NE(field, nullptr);
        MachineSettings machine;
        const MachineSettings before = machine;
        const auto problem = field->parse(b.text, machine);
        ASSERT_TRUE(problem);
        EXPECT_THAT(*problem, HasSubstr(b.said));
        // The message must quote the refused text as it was typed.
        EXPECT_THAT(*problem, HasSubstr("'" + b.text + "'"));
        EXPECT_EQ(machine, before) << "a refused value changed the machine";
    }
}

}  // namespace
}  // namespace keldravost
