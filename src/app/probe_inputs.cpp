/*
 * Tells the operator how the machine's inputs stand and change, for the inputs that the settings
 * mark as fitted. What a kind of port can read is decided in one place, portReadsInput, which both
 * the level report and the warning on the error stream consult, so the two agree. A watch first
 * discards the port's waiting events, then polls and prints new ones until its time is up, and
 * ends with the level report. Nothing is kept here between calls; waiting events belong to the
 * port, and taking them uses them up.
 */
#include "app/probe_inputs.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <thread>

namespace keldravost {

namespace {

// Often enough that a pulse a few milliseconds long (a magnet passing a hall sensor at winding
// speed) is not missed by a parallel port's reading; a hand turns the form far slower.
constexpr std::chrono::milliseconds kLookEvery{2};

// The enum value is the index, so the order of kMachineInputNames must match the order of
// MachineInput.
std::string_view nameOf(MachineInput input) {
    return kMachineInputNames[static_cast<std::size_t>(input)];
}

// "line low while active" from the wiring: what the operator checks with a meter.
std::string wiringText(const InputWiring& wiring) {
    // The trailing space lets levelLine append the meaning: an active-low wire switch gives "line
    // low while the wire is slack or broken".
    return std::string("line ") + (wiring.active_low ? "low" : "high") + " while ";
}

void levelLine(PortKind kind, MachineInput input, const InputWiring& wiring, bool active,
               const char* active_text, const char* idle_text, const char* active_means,
               std::ostream& out) {
    if (!wiring.fitted) {
        return;
    }
    std::string label = std::string(nameOf(input)) + ":";
    // The label is padded to 17 characters, which lines its value up with the rest of the probe
    // report. A label of 17 or more still gets one space after it.
    label.resize(std::max<std::size_t>(label.size() + 1, 17), ' ');
    out << "  " << label;
    // This is asked before active is used, because a level from a port that does not read the
    // input says nothing about the wiring.
    if (!portReadsInput(kind, input)) {
        // Said, never left to look like a stop that works.
        out << "not read on this port"
            << (input == MachineInput::EmergencyStop
                    ? ": wire the stop into the motors' supply, or use the step box\n"
                    : "\n");
        return;
    }
    out << (active ? active_text : idle_text) << " (" << wiringText(wiring) << active_means
        << ")\n";
}

// Lost events share the text after the switch, which also gives the function a result for a value
// outside the enum.
const char* eventText(MachineInputEventKind kind) {
    switch (kind) {
        case MachineInputEventKind::TurnPulse:
            return "turn sensor: pulse seen";
        case MachineInputEventKind::WireBreak:
            return "wire switch: slack or broken";
        case MachineInputEventKind::WireRestored:
            return "wire switch: taut again";
        case MachineInputEventKind::EmergencyStop:
            return "emergency stop: pressed";
        case MachineInputEventKind::EmergencyStopReleased:
            return "emergency stop: closed again";
        case MachineInputEventKind::EventsLost:
            break;
    }
    return "inputs: changes were lost (a line that changes faster than its debounce: check the "
           "wiring and the sensor's supply)";
}

}  // namespace

// A parallel port reads the turn sensor and the wire switch but not the emergency stop; a register
// file reads no input.
bool portReadsInput(PortKind kind, MachineInput input) {
    switch (kind) {
        case PortKind::StepBox:
        case PortKind::SimulatedMachine:
            return true;
        case PortKind::ParallelPort:
            return input != MachineInput::EmergencyStop;
        case PortKind::RegisterFile:
            break;
    }
    return false;
}

void tellInputsNotRead(PortKind kind, const MachineInputSettings& inputs, std::string_view command,
                       std::ostream& err) {
    // One line is written for each fitted input the port cannot read. On a parallel port with the
    // turn sensor and the stop fitted, only the stop is named.
    for (const MachineInput input :
         {MachineInput::TurnSensor, MachineInput::WireSwitch, MachineInput::EmergencyStop}) {
        if (inputs.wiring(input).fitted && !portReadsInput(kind, input)) {
            err << command << ": the " << nameOf(input)
                << " is set as fitted, but this port does not read it"
                << (input == MachineInput::EmergencyStop
                        ? ": wire the stop into the motors' supply, or use the step box"
                        : "")
                << "\n";
        }
    }
}

void reportInputLevels(Port& port, const MachineInputSettings& inputs, std::ostream& out) {
    if (!inputs.anyFitted()) {
        return;
    }
    // One reading serves the three lines, so they describe the same moment.
    const MachineInputLevels levels = port.inputLevels();
    const PortKind kind = port.kind();
    levelLine(kind, MachineInput::TurnSensor, inputs.turn_sensor, levels.turn_sensor_active,
              "at the sensor now", "clear", "the magnet or vane is at the sensor", out);
    levelLine(kind, MachineInput::WireSwitch, inputs.wire_switch, levels.wire_broken,
              "slack or broken now", "taut", "the wire is slack or broken", out);
    levelLine(kind, MachineInput::EmergencyStop, inputs.emergency_stop, levels.emergency_stop_open,
              "pressed: nothing moves until it is closed", "closed", "the stop is pressed", out);
}

void watchInputs(Port& port, const MachineInputSettings& inputs, std::chrono::milliseconds how_long,
                 std::ostream& out) {
    if (!inputs.anyFitted()) {
        out << "Nothing to watch: no input is fitted (the machine settings TURN_SENSOR, "
               "WIRE_SWITCH and EMERGENCY_STOP, or --machine-turn-sensor and the like).\n";
        return;
    }
    // Dividing by 1000.0 keeps fractions: 1500 ms is shown as 1.5 s.
    out << "Watching the inputs for " << how_long.count() / 1000.0
        << " s: turn the coil form by hand, let the wire go slack, press the stop.\n"
        << std::flush;
    std::array<MachineInputEvent, kMachineInputEventBatch> events{};
    const auto begun = std::chrono::steady_clock::now();
    const auto end = begun + how_long;
    port.takeInputEvents(events);  // what came before the watch is not the operator's doing
    long pulses = 0;
    // The times are counted from begun, not from the end of the last pass, so slow printing does
    // not stretch the schedule; late passes follow at once until it is caught up. A 10 s watch
    // makes 5000 passes.
    for (auto next = begun; next < end; next += kLookEvery) {
        std::this_thread::sleep_until(next);
        port.inputLevels();  // a fresh reading while no step comes
        // More events may wait than one batch holds, so they are taken until none is left.
        for (std::size_t count = port.takeInputEvents(events); count > 0;
             count = port.takeInputEvents(events)) {
            // This is the time the batch was taken, not the time of the event, and events in one
            // batch share it.
            const double at_s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
            for (std::size_t i = 0; i < count; ++i) {
                char when[32];
                std::snprintf(when, sizeof when, "%7.2f s  ", at_s);
                // Flushing after each event shows it while the operator's hand is still on the
                // part being tested.
                out << "  " << when << eventText(events[i].kind) << "\n" << std::flush;
                pulses += events[i].kind == MachineInputEventKind::TurnPulse ? 1 : 0;
            }
        }
    }
    // Only pulses that arrived as events are counted; a report of lost changes adds nothing to the
    // sum.
    if (inputs.turn_sensor.fitted) {
        out << "  turn sensor: " << pulses << (pulses == 1 ? " pulse" : " pulses") << " in "
            << how_long.count() / 1000.0 << " s\n";
    }
    reportInputLevels(port, inputs, out);
}

}  // namespace keldravost
