#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "port/coil_phase_decoder.h"

namespace keldravost::testing {

// The machine's inputs on the box's pins (D11, A1, A0), as the firmware and the README name them.
enum class BoxInput : std::uint8_t { TurnSensor, WireSwitch, EmergencyStop };

// The winder behind the simulated box, as the box's lines move it: its motor follows the phase
// lines (the low nibble of the coil byte, one full step per phase change) or the winder driver's
// STEP pulses (D2, rising edges while ENABLE, D8, is low; DIR, D5, high for forward), and the
// coil form turns with it, unless a fault says otherwise. A magnet on the form passes a hall
// sensor once a turn: the sensor's line goes active while the magnet is over it (a span of the
// turn: a pulse a few milliseconds long at a winding pace), a little after the step that brings
// it there, as a rotor takes that long to get to its new place. The wire switch and the
// emergency stop are switches a fault or the test works.
//
// Everything is in the chip's cycles; the box applies each line change at its cycle.
struct BoxMachineSetup {
    enum class Lines { Phases, StepDir };
    Lines lines = Lines::Phases;
    // Motor steps (phase changes, or STEP pulses) to one turn of the form: 48 full steps, times
    // the driver's pulses a program step on STEP/DIR.
    std::uint32_t motor_steps_per_turn = 48;
    // Where the magnet is in the turn and how much of it the sensor sees it over, in motor steps
    // from the turn's start; the first turn's span begins sensor_place steps in.
    std::uint32_t sensor_place = 12;
    std::uint32_t sensor_span = 3;
    // The rotor's travel time to its new place after a step.
    std::uint64_t rotor_lag_cycles = 16 * 200;
    // The level each input's line reads while it is active: the sensor's open collector and a
    // slack-wire switch pull their line low, an emergency stop's opened contact lets it go high.
    bool turn_sensor_active_low = true;
    bool wire_switch_active_low = true;
    bool emergency_stop_active_low = false;

    // Faults. A turn slipped: when the form would begin turn slip_at_turn, slip_steps motor
    // steps move the motor but not the form (a slipping belt). A stall: from turn stall_at_turn
    // on the form turns no more. A wire break: the wire switch goes active as the form reaches
    // wire_break_at_step motor steps (turn N is N * motor_steps_per_turn), and stays so. An
    // emergency stop opened when the motor has made emergency_stop_at_step steps (mid-ramp, at
    // a step chosen by the test), and closed again after emergency_stop_for_cycles (0: never).
    std::optional<std::uint32_t> slip_at_turn;
    std::uint32_t slip_steps = 48;
    std::optional<std::uint32_t> stall_at_turn;
    std::optional<std::uint64_t> wire_break_at_step;
    std::optional<std::uint64_t> emergency_stop_at_step;
    std::uint64_t emergency_stop_for_cycles = 0;
    // A bouncing sensor: each of its edges comes as this many extra changes there and back,
    // bounce_gap_cycles apart, before it stands.
    int bounce_changes = 0;
    std::uint64_t bounce_gap_cycles = 16 * 40;
};

class BoxMachine {
  public:
    struct LineChange {
        std::uint64_t cycle;
        BoxInput input;
        bool high;
    };
    // set_line puts an input's line at a level, at the cycle it is called.
    // at asks for a call of the function at a later cycle.
    using SetLine = std::function<void(BoxInput, bool high)>;
    using At = std::function<void(std::uint64_t cycle, std::function<void()>)>;

    BoxMachine(const BoxMachineSetup& setup, SetLine set_line, At at);

    // The eight data lines' levels changed at cycle.
    void linesChanged(std::uint64_t cycle, std::uint8_t levels);

    // The line level of an input while it is active or not.
    bool levelFor(BoxInput input, bool active) const;
    // Each input line's level as it stands (the box reads it now).
    void setInitialLevels();

    std::int64_t motorSteps() const { return motor_steps_; }  // net, forward positive
    std::int64_t formSteps() const { return form_steps_; }    // where the form really is
    // Whole turns of the form, and the sensor pulses it has given.
    std::int64_t formTurns() const;
    int sensorPulses() const { return sensor_pulses_; }

  private:
    void moveMotor(std::uint64_t cycle, int direction);
    void sensorEdge(std::uint64_t cycle, bool active);
    bool sensorSees(std::int64_t form_steps) const;

    BoxMachineSetup setup_;
    SetLine set_line_;
    At at_;
    std::uint8_t levels_ = 0;
    CoilPhaseDecoder winder_phases_;
    std::int64_t motor_steps_ = 0;
    std::int64_t form_steps_ = 0;
    std::uint32_t slip_left_ = 0;
    bool slipped_ = false;
    bool sensor_active_ = false;
    int sensor_pulses_ = 0;
    bool wire_broken_ = false;
    bool stop_opened_ = false;
};

}  // namespace keldravost::testing
