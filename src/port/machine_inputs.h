#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "time/clock.h"

namespace keldravost {

// The inputs a winding machine may have besides its motors, all optional: a machine without any
// winds open loop, exactly as it always has.
//
// - The turn sensor gives one pulse per turn of the coil form (a hall sensor and a magnet on the
//   form, or a slotted optical sensor and a vane), an open-collector line pulled up.
// - The wire switch sits on the tension arm: it changes over when the wire goes slack or breaks.
// - The emergency stop is a normally closed switch: open means stop.
//
// "Active" always means the same thing whatever the wiring: the magnet (or vane) is at the
// sensor, the wire is slack or broken, the stop is pressed (its contact open). Which line level
// that is, is each input's polarity, a machine setting; ports turn the level into "active" and
// nothing above them sees a level.
enum class MachineInput : std::uint8_t { TurnSensor, WireSwitch, EmergencyStop };
inline constexpr std::size_t kMachineInputCount = 3;

// How one input is wired.
struct InputWiring {
    bool fitted = false;
    bool active_low = true;  // the line reads low while the input is active

    bool operator==(const InputWiring&) const = default;
};

// The sensor's tolerance, in winder steps either side of its learned place in the turn (48 steps
// a turn): wide enough for the form's play and the step it takes a parallel port's read to see a
// pulse, narrow enough that a slipped step or more is caught.
inline constexpr std::int32_t kTurnToleranceFewestSteps = 1;
inline constexpr std::int32_t kTurnToleranceMostSteps = 12;  // a quarter turn either side

// The inputs' machine settings. Defaults: nothing fitted; the turn sensor and the wire switch
// pull their line low when active (an open-collector sensor, a switch that closes to ground when
// the wire goes slack), the emergency stop lets it go high (a normally closed contact to ground
// that opens, so the pull-up wins).
struct MachineInputSettings {
    InputWiring turn_sensor{false, true};
    InputWiring wire_switch{false, true};
    InputWiring emergency_stop{false, false};
    std::int32_t turn_tolerance_steps = 3;

    const InputWiring& wiring(MachineInput input) const {
        switch (input) {
            case MachineInput::TurnSensor:
                return turn_sensor;
            case MachineInput::WireSwitch:
                return wire_switch;
            case MachineInput::EmergencyStop:
                break;
        }
        return emergency_stop;
    }
    bool anyFitted() const {
        return turn_sensor.fitted || wire_switch.fitted || emergency_stop.fitted;
    }

    bool operator==(const MachineInputSettings&) const = default;
};

// Each fitted input's present state, as the port last read it (debounced); an input that is not
// fitted reads inactive. For probe (the operator tests the wiring by hand) and for the
// controller, which refuses to start a wind while the emergency stop is open.
struct MachineInputLevels {
    bool turn_sensor_active = false;   // the magnet (vane) is at the sensor now
    bool wire_broken = false;          // the tension switch says slack or broken now
    bool emergency_stop_open = false;  // the stop is pressed now

    bool operator==(const MachineInputLevels&) const = default;
};

// What an input did, as a clean edge: bounce is filtered before an event is made, by the firmware
// on the step box and in the port on the parallel port.
enum class MachineInputEventKind : std::uint8_t {
    TurnPulse,              // the sensor went active: the magnet came to it
    WireBreak,              // the wire switch went active (on the box, the box cut its lines)
    WireRestored,           // the wire switch went inactive again (the splice is done)
    EmergencyStop,          // the stop opened (on the box, the box cut its lines and holds them)
    EmergencyStopReleased,  // the stop closed again
    // The port's own buffer was full and events after this point were dropped (the first dropped
    // one's steps_played and at are given). The controller cannot know what the machine did, so
    // it pauses the wind as for a missed turn; a lost event is never silent.
    EventsLost,
};

// One edge. steps_played counts the step writes (Port::out32At calls) whose bytes had really
// reached the lines when the edge came, counted from the port's opening: the edge came after the
// steps_played-th step was on the lines and before the next one. On a parallel port that is the
// steps written so far; the step box plays its queue later than the loop writes it and tells
// the count it had played, so the loop can place a pulse in the turn either way, and after a wire
// break or an emergency stop on the box (which cut its lines itself) take its counts back to
// what the motors did. at is the port's clock's time of the edge (the box's time as its clock
// lends it to the loop), for the event list the operator sees.
struct MachineInputEvent {
    MachineInputEventKind kind = MachineInputEventKind::TurnPulse;
    std::uint64_t steps_played = 0;
    ClockTime at{0};
};

// How many events the loop takes at a time (its own array, on its stack: nothing allocated per
// step). A port keeps a bounded buffer of its own of at least this many; more than that between
// two of the loop's steps is a fault of the machine (a bouncing line no debounce caught) and is
// told by EventsLost.
inline constexpr std::size_t kMachineInputEventBatch = 16;

// The names of the inputs as the operator reads them (probe, the machine settings, messages).
inline constexpr std::array<std::string_view, kMachineInputCount> kMachineInputNames{
    "turn sensor", "wire switch", "emergency stop"};

}  // namespace keldravost
