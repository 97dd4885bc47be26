#include "port/simulated_machine.h"
#include "support/coil_phases.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace keldravost {
namespace {

constexpr std::int16_t kBase = 0x378;

DecodedMotion decode(const std::vector<std::uint8_t>& bytes) {
    SimulatedMachine machine;
    for (const std::uint8_t byte : bytes) {
        machine.out32(kBase, byte);
    }
    return machine.motion();
}

// Bytes with the carriage lines off, so that each case speaks of the winder alone, and the same
// pattern moved to the carriage lines.
std::vector<std::uint8_t> onWinder(std::vector<std::uint8_t> nibbles) {
    return nibbles;
}
std::vector<std::uint8_t> onCarriage(std::vector<std::uint8_t> nibbles) {
    for (auto& nibble : nibbles) {
        nibble = static_cast<std::uint8_t>(nibble << 4);
    }
    return nibbles;
}

struct MotorCase {
    std::string name;
    std::vector<std::uint8_t> nibbles;
    std::int64_t steps;
    std::int64_t skipped;
    std::int64_t reenergisings;
};

void PrintTo(const MotorCase& c, std::ostream* os) {
    *os << c.name;
}

class MotorDecoding : public ::testing::TestWithParam<MotorCase> {};

TEST_P(MotorDecoding, WinderLines) {
    const MotorCase& c = GetParam();
    const DecodedMotion motion = decode(onWinder(c.nibbles));
    EXPECT_EQ(motion.winder_steps, c.steps);
    EXPECT_EQ(motion.winder_skipped_phases, c.skipped);
    EXPECT_EQ(motion.winder_reenergisings, c.reenergisings);
    EXPECT_EQ(motion.carriage_steps, 0);
    EXPECT_EQ(motion.carriage_skipped_phases, 0);
    EXPECT_EQ(motion.carriage_reenergisings, 0);
}

TEST_P(MotorDecoding, CarriageLines) {
    const MotorCase& c = GetParam();
    const DecodedMotion motion = decode(onCarriage(c.nibbles));
    EXPECT_EQ(motion.carriage_steps, c.steps);
    EXPECT_EQ(motion.carriage_skipped_phases, c.skipped);
    EXPECT_EQ(motion.carriage_reenergisings, c.reenergisings);
    EXPECT_EQ(motion.winder_steps, 0);
    EXPECT_EQ(motion.winder_skipped_phases, 0);
    EXPECT_EQ(motion.winder_reenergisings, 0);
}

// The first energising counts as one forward step throughout.
INSTANTIATE_TEST_SUITE_P(
    ByteStreams, MotorDecoding,
    ::testing::Values(
        MotorCase{"nothing_energised", {0, 0, 0}, 0, 0, 0},
        MotorCase{"first_energising_alone", {1}, 1, 0, 0},
        MotorCase{"first_energising_on_any_phase", {8}, 1, 0, 0},
        MotorCase{"wave_forward_two_turns_of_phases", {1, 2, 4, 8, 1, 2, 4, 8, 1}, 9, 0, 0},
        MotorCase{"hi_torque_forward", {3, 6, 12, 9, 3, 6}, 6, 0, 0},
        MotorCase{"wave_backward", {1, 8, 4, 2, 1, 8}, 1 - 5, 0, 0},
        MotorCase{"hi_torque_backward", {3, 9, 12, 6, 3}, 1 - 4, 0, 0},
        MotorCase{"forward_then_back", {1, 2, 4, 2, 1}, 3 - 2, 0, 0},
        MotorCase{"repeated_pattern_holds", {2, 2, 2, 4, 4}, 2, 0, 0},
        MotorCase{"off_and_on_at_same_phase", {1, 2, 0, 2, 4}, 3, 0, 1},
        MotorCase{"off_and_on_one_step_on", {1, 2, 0, 0, 4}, 3, 0, 1},
        MotorCase{"off_and_on_one_step_back", {1, 2, 4, 0, 2}, 3 - 1, 0, 1},
        MotorCase{"off_and_on_two_steps_on", {1, 2, 0, 8}, 2, 1, 1},
        // Wave 2 to Hi-Torque 3 is a step and a half; Hi-Torque 3 back to Wave 3 half a step.
        MotorCase{"mode_change_mid_stream", {1, 2, 12, 9, 3, 2, 4}, 2 + 2 + 1, 2, 0},
        MotorCase{"every_mode_change_is_half_a_step", {1, 2, 6, 12}, 3, 1, 0},
        MotorCase{"skipped_phase", {1, 2, 8, 1}, 2 + 1, 1, 0},
        MotorCase{"opposite_coils_resynchronise", {1, 5, 4, 8}, 1 + 1, 1, 0},
        MotorCase{"all_coils_then_off_and_on", {1, 15, 15, 0, 2, 4}, 1 + 1, 1, 1},
        MotorCase{"invalid_pattern_first", {7, 1, 2}, 1, 1, 0}),
    [](const ::testing::TestParamInfo<MotorCase>& param_info) { return param_info.param.name; });

// A layer out and a layer back leave the carriage near home: the net position alone would hide
// the thousands of steps taken, so each way is counted too.
TEST(CarriageDecoding, CountsStepsEachWayBesideTheNetPosition) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> nibbles;
        std::int64_t forward, backward;
    };
    const Case cases[] = {
        {"forward_only", {1, 2, 4, 8, 1}, 5, 0},
        {"out_and_back", {1, 2, 4, 2, 1}, 3, 2},
        {"backward_after_first_energising", {1, 8, 4, 2, 1, 8}, 1, 5},
        {"holding_and_off_take_no_step", {1, 1, 0, 1}, 1, 0},
    };
    for (const Case& c : cases) {
        const DecodedMotion motion = decode(onCarriage(c.nibbles));
        EXPECT_EQ(motion.carriage_steps_forward, c.forward) << c.name;
        EXPECT_EQ(motion.carriage_steps_backward, c.backward) << c.name;
        EXPECT_EQ(motion.carriage_steps, c.forward - c.backward) << c.name;
        const DecodedMotion winder_only = decode(onWinder(c.nibbles));
        EXPECT_EQ(winder_only.carriage_steps_forward + winder_only.carriage_steps_backward, 0)
            << c.name;
    }
}

// The first revolution of a plain wind in Wave mode: the carriage steps on every second winder
// step for 17 steps and then holds phase 1 while the winder finishes its 48 steps.
std::vector<std::uint8_t> firstWaveRevolution() {
    std::vector<std::uint8_t> bytes;
    int carriage_phase = 0;  // index into kWaveNibbles
    int carriage_steps = 0;
    std::uint8_t carriage_nibble = 0;
    for (int step = 0; step < 48; ++step) {
        if (step % 2 == 0 && carriage_steps < 17) {
            carriage_nibble = kWaveNibbles[static_cast<std::size_t>(carriage_phase)];
            carriage_phase = (carriage_phase + 1) % 4;
            ++carriage_steps;
        }
        bytes.push_back(coilByte(carriage_nibble, kWaveNibbles[step % 4]));
    }
    return bytes;
}

TEST(SimulatedMachineWind, FirstWaveRevolutionIsFortyEightWinderStepsAndSeventeenCarriageSteps) {
    const std::vector<std::uint8_t> bytes = firstWaveRevolution();
    // The stream as the machine's byte sequences describe it, so the generator above is right.
    const std::vector<std::uint8_t> head(bytes.begin(), bytes.begin() + 9);
    EXPECT_EQ(head,
              (std::vector<std::uint8_t>{0x11, 0x12, 0x24, 0x28, 0x41, 0x42, 0x84, 0x88, 0x11}));
    const std::vector<std::uint8_t> after_carriage(bytes.begin() + 32, bytes.begin() + 37);
    EXPECT_EQ(after_carriage, (std::vector<std::uint8_t>{0x11, 0x12, 0x14, 0x18, 0x11}));

    const DecodedMotion motion = decode(bytes);
    EXPECT_EQ(motion.winder_steps, 48);
    EXPECT_EQ(motion.carriage_steps, 17);
    EXPECT_EQ(motion.winder_skipped_phases, 0);
    EXPECT_EQ(motion.carriage_skipped_phases, 0);
    EXPECT_EQ(motion.winder_reenergisings, 0);
    EXPECT_EQ(motion.carriage_reenergisings, 0);
}

TEST(SimulatedMachineWind, ZerosAroundAWindCountAsReenergisingWithoutSkips) {
    // Homing writes 0, the wind runs, the finished coil writes 0, and the next wind starts where
    // the winder stopped (phase 4 -> phase 1 is a forward step).
    SimulatedMachine machine;
    machine.out32(kBase, 0);
    for (int revolution = 0; revolution < 2; ++revolution) {
        for (const std::uint8_t byte : firstWaveRevolution()) {
            machine.out32(kBase, byte & 0x0F);
        }
        machine.out32(kBase, 0);
    }
    EXPECT_EQ(machine.motion().winder_steps, 96);
    EXPECT_EQ(machine.motion().winder_skipped_phases, 0);
    EXPECT_EQ(machine.motion().winder_reenergisings, 1);
    EXPECT_EQ(machine.writes(), 1 + 2 * 49);
}

TEST(SimulatedMachineRegisters, DataRegisterHoldsTheLastByteAtAnyAddress) {
    SimulatedMachine machine;
    EXPECT_EQ(machine.dataRegister(), 0);
    machine.out32(0x378, 0x12);
    EXPECT_EQ(machine.dataRegister(), 0x12);
    machine.out32(0x278, 0x24);
    EXPECT_EQ(machine.dataRegister(), 0x24);
    machine.out32(kBase, 0x1FF);  // only the low eight bits reach the lines
    EXPECT_EQ(machine.dataRegister(), 0xFF);
    EXPECT_EQ(machine.writes(), 3);
}

TEST(SimulatedMachineRegisters, StatusBitSixTellsWhetherPowered) {
    SimulatedMachine powered(true);
    SimulatedMachine unpowered(false);
    EXPECT_EQ(powered.inp32(kBase + 1) & 0x40, 0);
    EXPECT_EQ(unpowered.inp32(kBase + 1) & 0x40, 0x40);
    EXPECT_EQ(SimulatedMachine().inp32(kBase + 1) & 0x40, 0);
}

TEST(SimulatedMachineRegisters, EmergencyZeroSwitchesTheCoilsOff) {
    SimulatedMachine machine;
    machine.out32(kBase, 0x11);
    machine.out32(kBase, 0x12);
    machine.emergencyZero();
    EXPECT_EQ(machine.dataRegister(), 0);
    // Writing the same byte again is the coils coming back on, not a standstill.
    machine.out32(kBase, 0x12);
    EXPECT_EQ(machine.dataRegister(), 0x12);
    EXPECT_EQ(machine.motion().winder_steps, 2);
    EXPECT_EQ(machine.motion().winder_reenergisings, 1);
    EXPECT_EQ(machine.motion().carriage_reenergisings, 1);
    EXPECT_EQ(machine.writes(), 3);
}

}  // namespace
}  // namespace keldravost
