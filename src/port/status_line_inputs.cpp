#include "port/status_line_inputs.h"

#include <algorithm>

#include "port/legacy_ports.h"

namespace keldravost {

namespace {

bool activeIn(std::uint8_t status, std::uint8_t bit, const InputWiring& wiring) {
    const bool high = (status & bit) != 0;
    return wiring.fitted && high != wiring.active_low;
}

}  // namespace

StatusLineInputs::StatusLineInputs(const MachineInputSettings& settings) : settings_(settings) {}

void StatusLineInputs::reading(std::uint8_t status, std::uint64_t steps_played, ClockTime at) {
    if (any_reading_ && at - last_reading_ < kInputDebounce) {
        return;
    }
    refresh(status, steps_played, at);
}

void StatusLineInputs::refresh(std::uint8_t status, std::uint64_t steps_played, ClockTime at) {
    const bool first = !any_reading_;
    any_reading_ = true;
    last_reading_ = at;
    const bool sensor = activeIn(status, kTurnSensorStatusBit, settings_.turn_sensor);
    const bool broken = activeIn(status, kWireSwitchStatusBit, settings_.wire_switch);
    // The first reading only says where the lines stand: a magnet already at the sensor when the
    // port opened is no pulse, a wire already slack is told as a break (the wind must not start
    // on it).
    if (sensor && !levels_.turn_sensor_active && !first) {
        add(MachineInputEventKind::TurnPulse, steps_played, at);
    }
    if (broken != levels_.wire_broken) {
        add(broken ? MachineInputEventKind::WireBreak : MachineInputEventKind::WireRestored,
            steps_played, at);
    }
    levels_.turn_sensor_active = sensor;
    levels_.wire_broken = broken;
}

void StatusLineInputs::add(MachineInputEventKind kind, std::uint64_t steps_played, ClockTime at) {
    if (lost_) {
        return;
    }
    if (count_ == kCapacity - 1) {
        // The last slot says that what follows is missing.
        kind = MachineInputEventKind::EventsLost;
        lost_ = true;
    }
    events_[(first_ + count_) % kCapacity] = MachineInputEvent{kind, steps_played, at};
    ++count_;
}

std::size_t StatusLineInputs::take(std::span<MachineInputEvent> into) {
    const std::size_t given = std::min(into.size(), count_);
    for (std::size_t i = 0; i < given; ++i) {
        into[i] = events_[(first_ + i) % kCapacity];
    }
    first_ = (first_ + given) % kCapacity;
    count_ -= given;
    if (count_ == 0) {
        lost_ = false;
    }
    return given;
}

}  // namespace keldravost
