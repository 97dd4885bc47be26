/*
 * Plays a winding machine from nothing but the bytes written to its data register. out32 splits
 * each new byte into two nibbles for the phase decoders, and the winder's forward steps go to
 * formFollows, which moves the coil form and works out magnet, wire and stop. statusAt turns that
 * state back into status lines, which out32At and inputLevels hand to inputs_ for debouncing and
 * event keeping. The mechanics run only once fitInputs has supplied a clock; without one the bytes
 * are still decoded. data_ is shared with emergencyZero, and out32 compares it with decoded_byte_
 * to notice that call.
 */
#include "port/simulated_machine.h"

#include "calculator/machine_constants.h"
#include "time/real_clock.h"

namespace keldravost {

namespace {

// Steps are signed and add up to a net count, while the two flags add one for each change they
// mark.
void tally(const CoilPhaseDecoder::Change& change, std::int64_t& steps, std::int64_t& skipped,
           std::int64_t& reenergisings) {
    steps += change.steps;
    skipped += change.skipped ? 1 : 0;
    reenergisings += change.reenergised ? 1 : 0;
}

}  // namespace

static_assert(std::atomic<std::uint8_t>::is_always_lock_free,
              "an emergency stop from a signal handler needs a lock-free store");

SimulatedMachine::SimulatedMachine(bool powered) : powered_(powered) {}

void SimulatedMachine::out32(std::int16_t /*address*/, std::int16_t value) {
    auto byte = static_cast<std::uint8_t>(value & 0xFF);
    ++writes_;
    if (stop_open_) {
        byte = 0;  // the machine holds its lines off while the stop is open, whatever comes
    }
    if (wire_broken_ && byte != 0) {
        ++steps_after_break_;
    }
    if (wire_broken_ && byte == 0 && lines_off_after_break_at_ == ClockTime{0}) {
        lines_off_after_break_at_ = now();
    }
    if (data_.load(std::memory_order_relaxed) != decoded_byte_) {
        // An emergency stop cleared the register since the last write: the coils were off.
        winder_.switchedOff();
        carriage_.switchedOff();
        // With the coils taken as off, a zero byte returns early below, and any other byte is fed
        // to the decoders as a fresh energising.
        decoded_byte_ = 0;
    }
    // Stored before the decoders run, because formFollows may open the stop during this write and
    // must have the last word with its zero.
    data_.store(byte, std::memory_order_relaxed);
    if (byte == decoded_byte_) {
        return;
    }
    decoded_byte_ = byte;
    const CoilPhaseDecoder::Change winder = winder_.feed(byte & 0x0F);
    tally(winder, motion_.winder_steps, motion_.winder_skipped_phases,
          motion_.winder_reenergisings);
    // Just forward winder steps move the form; backward ones show in motion_ alone.
    if (clock_ != nullptr && winder.steps > 0) {
        formFollows(winder.steps, now());
    }
    const CoilPhaseDecoder::Change carriage = carriage_.feed(static_cast<std::uint8_t>(byte >> 4));
    tally(carriage, motion_.carriage_steps, motion_.carriage_skipped_phases,
          motion_.carriage_reenergisings);
    if (carriage.steps > 0) {
        motion_.carriage_steps_forward += carriage.steps;
    } else {
        motion_.carriage_steps_backward -= carriage.steps;
    }
}

std::int16_t SimulatedMachine::inp32(std::int16_t /*address*/) {
    const std::uint8_t base = powered_ ? kStatusPowered : kStatusUnpowered;
    // statusAt starts from a powered machine, so the no-machine bit is added from base; an
    // unpowered machine stays unpowered with inputs fitted.
    return clock_ != nullptr ? statusAt(now()) | (base & kNoMachineStatusBit) : base;
}

void SimulatedMachine::fitInputs(Clock& clock, const MachineInputSettings& inputs, int magnet_step,
                                 int magnet_steps) {
    clock_ = &clock;
    settings_ = inputs;
    inputs_ = StatusLineInputs(inputs);
    magnet_step_ = magnet_step;
    magnet_steps_ = magnet_steps;
    // Both levels start equal, so no edge is pending; a magnet at step 0 means the form starts in
    // front of the sensor.
    at_magnet_ = was_at_magnet_ = magnet_step_ == 0;
}

void SimulatedMachine::fitInputsOnRealTime(const MachineInputSettings& inputs) {
    own_clock_ = std::make_unique<RealClock>();
    fitInputs(*own_clock_, inputs);
}

void SimulatedMachine::out32At(std::int16_t address, std::int16_t value, ClockTime /*due*/) {
    // Counted before the write, so a stop opening inside it stamps its event with one less: that
    // step turned nothing.
    ++step_writes_;
    out32(address, value);
    if (clock_ != nullptr && inputs_.readsAny()) {
        // As a parallel port reads its status lines after every step's write.
        const ClockTime at = now();
        inputs_.reading(statusAt(at), step_writes_, at);
    }
}

MachineInputLevels SimulatedMachine::inputLevels() {
    if (clock_ != nullptr && inputs_.readsAny()) {
        const ClockTime at = now();
        inputs_.refresh(statusAt(at), step_writes_, at);
    }
    return inputs_.levels();
}

std::size_t SimulatedMachine::takeInputEvents(std::span<MachineInputEvent> into) {
    return inputs_.take(into);
}

void SimulatedMachine::slipAtTurn(std::int64_t turn, int steps) {
    slip_turn_ = turn;
    slip_steps_ = steps;
    slip_left_ = steps;
}

void SimulatedMachine::stallAtTurn(std::int64_t turn) {
    stall_turn_ = turn;
}

void SimulatedMachine::breakWireAtTurn(std::int64_t turn) {
    break_turn_ = turn;
}

void SimulatedMachine::spliceWire() {
    wire_broken_ = false;
    // Left set, the turn would break the wire again at the form's next step, which is already past
    // that point.
    break_turn_ = 0;
}

void SimulatedMachine::releaseEmergencyStop() {
    // Cleared even when the stop is closed, which cancels a press still to come; otherwise the
    // next winder step would open the stop again.
    stop_at_step_ = 0;
    if (!stop_open_) {
        return;
    }
    stop_open_ = false;
    inputs_.setEmergencyStopOpen(false);
    inputs_.add(MachineInputEventKind::EmergencyStopReleased, step_writes_, now());
}

ClockTime SimulatedMachine::now() const {
    return clock_ != nullptr ? clock_->now() : ClockTime{0};
}

void SimulatedMachine::formFollows(std::int64_t motor_steps, ClockTime at) {
    for (std::int64_t i = 0; i < motor_steps; ++i) {
        // Turns follow the form, not the motor: form step 71 is in turn 2, and at 72 its second
        // half begins (72 % 48 = 24).
        const std::int64_t turn = form_steps_ / machine::STEPSPERREV + 1;
        const bool mid_turn = form_steps_ % machine::STEPSPERREV >= machine::STEPSPERREV / 2;
        if (settings_.emergency_stop.fitted && stop_at_step_ > 0 &&
            motor_steps_ + 1 >= stop_at_step_ && !stop_open_) {
            // The stop cuts the lines before this step turns anything.
            stop_open_ = true;
            data_.store(0, std::memory_order_relaxed);
            winder_.switchedOff();
            carriage_.switchedOff();
            decoded_byte_ = 0;
            inputs_.setEmergencyStopOpen(true);
            inputs_.add(MachineInputEventKind::EmergencyStop, step_writes_ - 1, at);
            return;
        }
        ++motor_steps_;
        // The motor step counts but the form stays put, so turn and mid_turn hold from here on and
        // the stall lasts.
        if (stall_turn_ > 0 && turn >= stall_turn_ && mid_turn) {
            continue;
        }
        if (slip_left_ > 0 && turn == slip_turn_ && mid_turn) {
            --slip_left_;
            continue;
        }
        ++form_steps_;
        // Steps past the magnet's start, wrapped to 0..47: with the magnet at 7, form step 3 gives
        // 44 (away), 7 and 8 give 0 and 1 (at it).
        const std::int64_t detent =
            (form_steps_ % machine::STEPSPERREV - magnet_step_ + machine::STEPSPERREV) %
            machine::STEPSPERREV;
        const bool glitch =
            glitch_turn_ > 0 && form_steps_ == (glitch_turn_ - 1) * machine::STEPSPERREV + 30;
        const bool at_magnet = detent < magnet_steps_ || glitch;
        if (at_magnet != at_magnet_) {
            // Must come before the next two lines, since sensorLevelActive reads the fields they
            // overwrite.
            was_at_magnet_ = sensorLevelActive(at + kRotorTravel);
            at_magnet_ = at_magnet;
            edge_at_ = at + kRotorTravel;
        }
        moved_at_ = at;
        if (break_turn_ > 0 && !wire_broken_ &&
            form_steps_ >= (break_turn_ - 1) * machine::STEPSPERREV + machine::STEPSPERREV / 2) {
            wire_broken_ = true;
            broke_at_ = at + kRotorTravel;
        }
    }
}

bool SimulatedMachine::sensorLevelActive(ClockTime at) const {
    if (at < edge_at_) {
        return was_at_magnet_;
    }
    if (chatter_ > ClockTime{0} && at < edge_at_ + chatter_ && was_at_magnet_ != at_magnet_) {
        // A bouncing contact: it flips between the two levels until it settles.
        return (at - edge_at_) / kBounceFlip % 2 == 0 ? at_magnet_ : was_at_magnet_;
    }
    return at_magnet_;
}

std::uint8_t SimulatedMachine::statusAt(ClockTime at) const {
    std::uint8_t status = kStatusPowered;
    const auto line = [&status](std::uint8_t bit, const InputWiring& wiring, bool active) {
        // A line goes low when an active-low input is active or an active-high one is idle;
        // unfitted inputs leave it high.
        if (wiring.fitted && active == wiring.active_low) {
            status = static_cast<std::uint8_t>(status & ~bit);  // pulled low
        }
    };
    line(kTurnSensorStatusBit, settings_.turn_sensor, sensorLevelActive(at));
    line(kWireSwitchStatusBit, settings_.wire_switch, wire_broken_ && at >= broke_at_);
    return status;
}

// Touches just the atomic byte, as it may interrupt out32 halfway; the decoders' state is left for
// the next write to settle.
void SimulatedMachine::emergencyZero() noexcept {
    data_.store(0, std::memory_order_relaxed);
}

}  // namespace keldravost
