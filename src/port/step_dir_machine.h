#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "port/machine_inputs.h"

namespace keldravost {

// What the step box's lines drive: four-coil motors through a driver array (the coil byte as it
// is), or step-and-direction drivers (A4988, DRV8825, TMC22xx), which the box feeds pulses.
enum class OutputMode : std::uint8_t { Phases, StepDir };

// One axis of a STEP/DIR machine: the motor and its driver's microstepping; for the carriage
// also the lead of its screw or belt.
struct AxisDrive {
    std::int32_t motor_steps_per_rev = 200;  // a 1.8-degree NEMA 17
    std::int32_t microsteps = 16;            // the shield's three jumpers fitted
    std::int64_t lead_microinch = 50'000;    // carriage travel a motor turn, in 1e-6 in
    bool reversed = false;                   // DIR the other way: the motor is wired backwards

    bool operator==(const AxisDrive&) const = default;
};

struct MachineSettings {
    OutputMode mode = OutputMode::Phases;
    AxisDrive winder;
    AxisDrive carriage;
    MachineInputSettings inputs;  // the turn sensor, wire switch and emergency stop, if fitted

    bool operator==(const MachineSettings&) const = default;
};

// Driver pulses for one of the program's steps, as a reduced fraction that fits the box's axis
// frame. exact is false when the true ratio had to be approximated to fit, then drift_ppm says
// how far the approximation runs per million steps.
struct PulseRatio {
    std::uint32_t numerator = 1;
    std::uint32_t denominator = 1;
    bool exact = true;
    double drift_ppm = 0.0;

    std::uint32_t fewestPerStep() const { return numerator / denominator; }
    std::uint32_t mostPerStep() const {
        return fewestPerStep() + (numerator % denominator != 0 ? 1 : 0);
    }
    double perStep() const {
        return static_cast<double>(numerator) / static_cast<double>(denominator);
    }
};

// Winder: motor steps a turn x microsteps / 48 program steps a turn. Carriage: motor steps x
// microsteps / lead (inches a motor turn) / 1536 program steps an inch.
PulseRatio winderPulseRatio(const AxisDrive& drive);
PulseRatio carriagePulseRatio(const AxisDrive& drive);

// The pulse rates the box keeps within the drivers' timing (its machine reply says them).
struct BoxPulseLimits {
    std::uint32_t one_axis_per_s = 0;
    std::uint32_t both_axes_per_s = 0;
};

// The rates a coil's fastest step asks for: each step's pulses are spread over its wait, and the
// fastest wait is the set delay (the ramps only lengthen waits). Infinite at a delay of 0.
struct PulseRates {
    double winder_per_s = 0.0;
    double carriage_per_s = 0.0;
    double both_per_s = 0.0;
};
PulseRates pulseRatesAt(const MachineSettings& machine, std::int32_t delay_ms);

// Why a wind at delay_ms is too fast for the box, naming the limit and the setting to change;
// nothing when it fits.
std::optional<std::string> tooFastForBox(const MachineSettings& machine, std::int32_t delay_ms,
                                         const BoxPulseLimits& limits);

// How evenly an axis's pulses fall: "66 or 67 pulses a step, within 1 pulse of exact" and the
// like, for probe and the window.
std::string spacingText(const PulseRatio& ratio);
// One line per axis for probe: mode, ratios, spacing.
std::string machineText(const MachineSettings& machine);

// The machine settings as named fields, one table for the settings file, the command line and
// the dialog. Each field reads and writes its text form; parse returns an error naming the fix.
struct MachineField {
    std::string_view key;     // settings key, e.g. "WINDER_MICROSTEPS"
    std::string_view option;  // command-line option without "--machine-", e.g. "winder-microsteps"
    std::string_view label;   // the dialog's label
    std::string_view help;    // one line, lower case
    std::string (*text)(const MachineSettings&);
    // nullopt on success; else what is wrong and what would be right.
    std::optional<std::string> (*parse)(std::string_view text, MachineSettings&);
};
std::span<const MachineField> machineFields();

std::string_view outputModeWord(OutputMode mode);

}  // namespace keldravost
