/*
 * Turns a step box's input reports into a queue of events, each placed by time and by the count of
 * writes that had played, and keeps the inputs' current levels. report handles one edge at a time,
 * reply and flags set the levels outright without making an event, and take hands the events out
 * oldest first. A gap in the report numbers, an unknown edge or a full queue shows up as
 * EventsLost, so the reader learns that something is missing.
 */
#include "port/box/box_input_reports.h"

#include <chrono>

#include "box_protocol.h"

namespace keldravost {

namespace {

struct InputBit {
    MachineInput input;
    std::uint8_t bit;
};
constexpr std::array<InputBit, kMachineInputCount> kInputBits{{
    {MachineInput::TurnSensor, BOX_INPUT_TURN_SENSOR},
    {MachineInput::WireSwitch, BOX_INPUT_WIRE_SWITCH},
    {MachineInput::EmergencyStop, BOX_INPUT_EMERGENCY_STOP},
}};

}  // namespace

BoxInputReports::BoxInputReports(const MachineInputSettings& settings) {
    for (const InputBit& input : kInputBits) {
        const InputWiring& wiring = settings.wiring(input.input);
        if (wiring.fitted) {
            fitted_bits_ |= input.bit;
            if (!wiring.active_low) {
                active_high_bits_ |= input.bit;
            }
        }
    }
}

std::uint8_t BoxInputReports::inputsFrame(std::uint8_t* out) const {
    const std::uint8_t values[2] = {fitted_bits_, active_high_bits_};
    return box_encode_frame(BOX_INPUTS, values, 2, out);
}

// Translates the box's count of played frames into a count of writes. The mask makes the
// subtraction right when the count has wrapped: with a mask of 4095, sent 3 and played 4094 are 5
// apart.
std::uint64_t BoxInputReports::writesAt(std::uint16_t played, std::uint16_t sent) const {
    const auto unplayed = static_cast<std::uint16_t>((sent - played) & StepTimeline::kCountMask);
    if (unplayed == 0) {
        return writes_;  // every frame sent had played: so had every write (the rest sent none)
    }
    if (unplayed > writes_before_.size()) {
        // The ring remembers only as many frames as it has places, so an older count is moved up
        // to the oldest one kept.
        played =
            static_cast<std::uint16_t>((sent - writes_before_.size()) & StepTimeline::kCountMask);
    }
    return writes_before_[played % writes_before_.size()];
}

void BoxInputReports::report(const std::uint8_t* values, std::uint16_t sent, ClockTime now) {
    const std::uint8_t edge = values[0];
    const std::uint8_t number = values[1];
    const std::uint64_t steps_played = writesAt(box_unpack12(&values[2]), sent);
    const ClockTime at =
        now - std::chrono::microseconds(box_input_report_age(values) * BOX_TICK_US);
    // While next_number_ is negative no number is expected yet. The loss goes in ahead of this
    // report's own event, and the expected number then follows the one received, so one gap is
    // told once.
    if (next_number_ >= 0 && number != next_number_) {
        // A report the wire damaged: what it told is not known.
        push(MachineInputEventKind::EventsLost, steps_played, at);
    }
    next_number_ = (number + 1) & 0x3F;
    switch (edge) {
        case BOX_EDGE_TURN_PULSE:
            levels_.turn_sensor_active = true;
            push(MachineInputEventKind::TurnPulse, steps_played, at);
            return;
        case BOX_EDGE_WIRE_BREAK:
            levels_.wire_broken = true;
            cut_by_input_ = true;
            push(MachineInputEventKind::WireBreak, steps_played, at);
            return;
        case BOX_EDGE_WIRE_RESTORED:
            // The level clears, but cut_by_input_ stays set: a mended wire does not undo the cut.
            levels_.wire_broken = false;
            push(MachineInputEventKind::WireRestored, steps_played, at);
            return;
        case BOX_EDGE_STOP_OPENED:
            levels_.emergency_stop_open = true;
            cut_by_input_ = true;
            push(MachineInputEventKind::EmergencyStop, steps_played, at);
            return;
        case BOX_EDGE_STOP_CLOSED:
            levels_.emergency_stop_open = false;
            push(MachineInputEventKind::EmergencyStopReleased, steps_played, at);
            return;
        default:
            push(MachineInputEventKind::EventsLost, steps_played, at);
            return;
    }
}

void BoxInputReports::reply(const std::uint8_t* values) {
    const std::uint8_t active = values[2];
    levels_.turn_sensor_active = (active & BOX_INPUT_TURN_SENSOR) != 0;
    levels_.wire_broken = (active & BOX_INPUT_WIRE_SWITCH) != 0;
    levels_.emergency_stop_open = (active & BOX_INPUT_EMERGENCY_STOP) != 0;
    // Takes up the box's numbering, so the next report is not mistaken for a gap.
    next_number_ = values[3] & 0x3F;
}

void BoxInputReports::flags(std::uint8_t status_flags) {
    if (fitted_bits_ == 0) {
        return;
    }
    levels_.turn_sensor_active = (status_flags & BOX_FLAG_SENSOR_ACTIVE) != 0;
    levels_.wire_broken = (status_flags & BOX_FLAG_WIRE_SLACK) != 0;
    levels_.emergency_stop_open = (status_flags & BOX_FLAG_STOP_OPEN) != 0;
}

void BoxInputReports::push(MachineInputEventKind kind, std::uint64_t steps_played, ClockTime at) {
    if (count_ == events_.size()) {
        return;  // the last place tells the loss already
    }
    // The last place is kept for the loss: with 8 places, the seventh event keeps its kind, the
    // eighth becomes EventsLost and later ones are dropped until take makes room.
    if (count_ == events_.size() - 1) {
        kind = MachineInputEventKind::EventsLost;
    }
    events_[(first_ + count_) % events_.size()] = MachineInputEvent{kind, steps_played, at};
    ++count_;
}

std::size_t BoxInputReports::take(std::span<MachineInputEvent> into) {
    std::size_t taken = 0;
    while (taken < into.size() && count_ > 0) {
        into[taken++] = events_[first_];
        first_ = (first_ + 1) % events_.size();
        --count_;
    }
    return taken;
}

}  // namespace keldravost
