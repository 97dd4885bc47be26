#pragma once

// A winder-only wind for the box's input tests and the latency benchmark: turns of the form at a
// steady wait after a soft start, and the machine behind the box that the firmware's inputs
// watch, in either output mode.

#include <cstdint>
#include <vector>

#include "box/box_frames.h"
#include "box/box_machine.h"
#include "box/simulated_box.h"
#include "box/step_dir_lines.h"
#include "box/step_stream.h"

namespace keldravost::testing {

inline constexpr std::uint32_t kFullStepsPerTurn = 48;
// STEP/DIR at 16 driver pulses a program step: 768 a turn of the form.
inline constexpr std::uint32_t kPulsesPerStep = 16;

// Wave steps of the winder alone (the low nibble), the first kRampSteps waits longer, from four
// times the wait down to it, as a soft start does; a 0 after the last.
inline constexpr int kRampSteps = 16;
inline std::vector<Step> winderTurns(std::uint32_t turns, std::int64_t wait_us) {
    std::vector<Step> stream;
    std::int64_t due = 0;
    const auto steps = static_cast<int>(turns * kFullStepsPerTurn);
    for (int i = 0; i < steps; ++i) {
        stream.push_back({due, static_cast<std::uint8_t>(1u << (i % 4))});
        const std::int64_t ramp = i < kRampSteps ? wait_us * 3 * (kRampSteps - i) / kRampSteps : 0;
        due += wait_us + ramp;
    }
    stream.push_back({due, 0});
    return stream;
}

struct OutputLines {
    const char* name;
    std::uint8_t mode;  // BOX_MODE_*
};
inline constexpr OutputLines kPhaseOutput{"phases", BOX_MODE_PHASES};
inline constexpr OutputLines kStepDirOutput{"STEP/DIR", BOX_MODE_STEP_DIR};

inline SimulatedBox::Wiring wiringFor(const OutputLines& lines) {
    return lines.mode == BOX_MODE_STEP_DIR ? SimulatedBox::Wiring::StepDirDrivers
                                           : SimulatedBox::Wiring::PhaseLines;
}

// The machine behind the lines: a turn of the form is 48 full steps, or their pulses.
inline BoxMachineSetup machineFor(const OutputLines& lines) {
    BoxMachineSetup setup;
    if (lines.mode == BOX_MODE_STEP_DIR) {
        setup.lines = BoxMachineSetup::Lines::StepDir;
        setup.motor_steps_per_turn = kFullStepsPerTurn * kPulsesPerStep;
        setup.sensor_place *= kPulsesPerStep;
        setup.sensor_span *= kPulsesPerStep;
    }
    return setup;
}

// Motor steps of one program step.
inline std::uint32_t motorStepsPerStep(const OutputLines& lines) {
    return lines.mode == BOX_MODE_STEP_DIR ? kPulsesPerStep : 1;
}

// The hello's machine frames for the mode, and the inputs frame naming what is fitted.
inline std::vector<std::uint8_t> machineAndInputs(const OutputLines& lines, std::uint8_t fitted,
                                                  std::uint8_t active_high) {
    std::vector<std::uint8_t> bytes =
        machineFrames(lines.mode, {kPulsesPerStep, 1}, {kPulsesPerStep, 1});
    const std::vector<std::uint8_t> inputs = frame(BOX_INPUTS, {fitted, active_high});
    bytes.insert(bytes.end(), inputs.begin(), inputs.end());
    return bytes;
}

// The wiring the machine's setup has, as the inputs frame says it: active-high bits.
inline std::uint8_t activeHighOf(const BoxMachineSetup& setup) {
    return static_cast<std::uint8_t>(
        (setup.turn_sensor_active_low ? 0 : BOX_INPUT_TURN_SENSOR) |
        (setup.wire_switch_active_low ? 0 : BOX_INPUT_WIRE_SWITCH) |
        (setup.emergency_stop_active_low ? 0 : BOX_INPUT_EMERGENCY_STOP));
}

// Whether the lines are off in the mode's own terms: every phase line low, or ENABLE high.
inline bool linesOff(const OutputLines& lines, std::uint8_t levels) {
    return lines.mode == BOX_MODE_STEP_DIR ? (levels & kEnable) != 0 : levels == 0;
}

// The first cycle at or after from at which the lines are off (from itself if they are then).
inline std::uint64_t linesOffFrom(const OutputLines& lines, const SimulatedBox& box,
                                  std::uint64_t from) {
    const std::vector<SimulatedBox::PinChange>& changes = box.pinChanges();
    std::uint8_t levels = lines.mode == BOX_MODE_STEP_DIR ? kEnable : 0;
    std::size_t i = 0;
    for (; i < changes.size() && changes[i].cycle <= from; ++i) {
        levels = changes[i].coils;
    }
    if (linesOff(lines, levels)) {
        return from;
    }
    for (; i < changes.size(); ++i) {
        if (linesOff(lines, changes[i].coils)) {
            return changes[i].cycle;
        }
    }
    return UINT64_MAX;
}

// Whether the lines went on again at any moment after from.
inline bool linesOnAfter(const OutputLines& lines, const SimulatedBox& box, std::uint64_t from) {
    for (const SimulatedBox::PinChange& change : box.pinChanges()) {
        if (change.cycle > from && !linesOff(lines, change.coils)) {
            return true;
        }
    }
    return false;
}

// The cycle at which an input's line first went to the level, or UINT64_MAX.
inline std::uint64_t firstChange(const SimulatedBox& box, BoxInput input, bool high) {
    for (const SimulatedBox::InputChange& change : box.inputChanges()) {
        if (change.input == input && change.high == high) {
            return change.cycle;
        }
    }
    return UINT64_MAX;
}

}  // namespace keldravost::testing
