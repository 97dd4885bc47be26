/*
 * Turns changes on the box's eight data lines into movement of a simulated winder, and answers
 * with level changes on its three input lines. A decoded step always moves the motor count, while
 * the form count follows only if no stall or slip holds it, and the sensor depends on the form
 * alone. Delayed changes go through at_ with callbacks that hold this, so the object must stay
 * alive and in place until they have run.
 */
#include "box/box_machine.h"

#include <utility>

namespace keldravost::testing {

namespace {

constexpr std::uint8_t kWinderStep = 0x01;     // D2, data 0
constexpr std::uint8_t kWinderDir = 0x08;      // D5, data 3
constexpr std::uint8_t kDriversEnable = 0x40;  // D8, data 6, active low

}  // namespace

BoxMachine::BoxMachine(const BoxMachineSetup& setup, SetLine set_line, At at)
    : setup_(setup), set_line_(std::move(set_line)), at_(std::move(at)) {
    // If the magnet starts over the sensor, that state is taken here and not counted as a pulse;
    // moveMotor counts arrivals only.
    sensor_active_ = sensorSees(0);
}

bool BoxMachine::levelFor(BoxInput input, bool active) const {
    bool active_low = setup_.turn_sensor_active_low;
    if (input == BoxInput::WireSwitch) {
        active_low = setup_.wire_switch_active_low;
    } else if (input == BoxInput::EmergencyStop) {
        active_low = setup_.emergency_stop_active_low;
    }
    // With an active-low input, active gives false (low) and at rest gives true; otherwise the
    // level equals active.
    return active != active_low;
}

void BoxMachine::setInitialLevels() {
    set_line_(BoxInput::TurnSensor, levelFor(BoxInput::TurnSensor, sensor_active_));
    set_line_(BoxInput::WireSwitch, levelFor(BoxInput::WireSwitch, wire_broken_));
    set_line_(BoxInput::EmergencyStop, levelFor(BoxInput::EmergencyStop, stop_opened_));
}

std::int64_t BoxMachine::formTurns() const {
    // The division truncates toward zero, so with 48 steps a turn, -47 to 47 all give 0.
    return form_steps_ / static_cast<std::int64_t>(setup_.motor_steps_per_turn);
}

void BoxMachine::linesChanged(std::uint64_t cycle, std::uint8_t levels) {
    const std::uint8_t before = levels_;
    levels_ = levels;
    if (setup_.lines == BoxMachineSetup::Lines::StepDir) {
        const bool rising = (levels & kWinderStep) != 0 && (before & kWinderStep) == 0;
        if (rising && (levels & kDriversEnable) == 0) {
            moveMotor(cycle, (levels & kWinderDir) != 0 ? 1 : -1);
        }
        return;
    }
    // The same witness the simulated machine uses: a full step either way, or nothing.
    const CoilPhaseDecoder::Change change = winder_phases_.feed(levels & 0x0F);
    if (change.steps != 0 && !change.skipped) {
        moveMotor(cycle, change.steps);
    }
}

bool BoxMachine::sensorSees(std::int64_t form_steps) const {
    const auto turn = static_cast<std::int64_t>(setup_.motor_steps_per_turn);
    // The remainder of a negative position is negative, so a turn is added: -1 becomes 47 of 48.
    const std::int64_t in_turn = ((form_steps % turn) + turn) % turn;
    return in_turn >= setup_.sensor_place && in_turn < setup_.sensor_place + setup_.sensor_span;
}

void BoxMachine::moveMotor(std::uint64_t cycle, int direction) {
    motor_steps_ += direction;
    const auto turn = static_cast<std::int64_t>(setup_.motor_steps_per_turn);
    // Tested on the motor count before a stall or slip can return, so the stop opens even when the
    // form stands still.
    if (setup_.emergency_stop_at_step && !stop_opened_ &&
        motor_steps_ == static_cast<std::int64_t>(*setup_.emergency_stop_at_step)) {
        stop_opened_ = true;
        set_line_(BoxInput::EmergencyStop, levelFor(BoxInput::EmergencyStop, true));
        if (setup_.emergency_stop_for_cycles > 0) {
            at_(cycle + setup_.emergency_stop_for_cycles, [this] {
                set_line_(BoxInput::EmergencyStop, levelFor(BoxInput::EmergencyStop, false));
            });
        }
    }
    const bool stalled = setup_.stall_at_turn &&
                         form_steps_ >= static_cast<std::int64_t>(*setup_.stall_at_turn) * turn;
    if (stalled) {
        return;
    }
    // The step that would begin the turn is the first one lost. With 48 steps a turn, slip_at_turn
    // 1 and slip_steps 48, the motor goes from 48 to 96 while the form stays at 48. As the form
    // then still matches, slipped_ keeps the slip from starting again.
    if (setup_.slip_at_turn && !slipped_ && direction > 0 &&
        form_steps_ == static_cast<std::int64_t>(*setup_.slip_at_turn) * turn) {
        slipped_ = true;
        slip_left_ = setup_.slip_steps;
    }
    if (slip_left_ > 0) {
        --slip_left_;
        return;
    }
    form_steps_ += direction;
    if (setup_.wire_break_at_step && !wire_broken_ &&
        form_steps_ == static_cast<std::int64_t>(*setup_.wire_break_at_step)) {
        wire_broken_ = true;
        at_(cycle + setup_.rotor_lag_cycles,
            [this] { set_line_(BoxInput::WireSwitch, levelFor(BoxInput::WireSwitch, true)); });
    }
    const bool sees = sensorSees(form_steps_);
    if (sees != sensor_active_) {
        sensor_active_ = sees;
        if (sees) {
            ++sensor_pulses_;
        }
        sensorEdge(cycle + setup_.rotor_lag_cycles, sees);
    }
}

// The edge, and before it stands, its bounce: there and back bounce_changes times.
void BoxMachine::sensorEdge(std::uint64_t cycle, bool active) {
    const bool level = levelFor(BoxInput::TurnSensor, active);
    std::uint64_t when = cycle;
    // With 2 changes and a gap of 640, the level flips at 0, 640, 1280 and 1920 cycles and stands
    // from 2560.
    for (int i = 0; i < setup_.bounce_changes; ++i) {
        at_(when, [this, level] { set_line_(BoxInput::TurnSensor, level); });
        when += setup_.bounce_gap_cycles;
        at_(when, [this, level] { set_line_(BoxInput::TurnSensor, !level); });
        when += setup_.bounce_gap_cycles;
    }
    at_(when, [this, level] { set_line_(BoxInput::TurnSensor, level); });
}

}  // namespace keldravost::testing
