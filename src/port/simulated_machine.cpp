/*
 * Plays the machine at the far end of a coil port. Each write is stored in the data register and,
 * if it differs from the last byte decoded, split into two nibbles whose decoders feed the motion
 * totals. A mismatch between the stored byte and the decoded one is how the next write notices
 * that emergencyZero() ran in between.
 */
#include "port/simulated_machine.h"

namespace keldravost {

namespace {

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
    const auto byte = static_cast<std::uint8_t>(value & 0xFF);
    ++writes_;
    if (data_.load(std::memory_order_relaxed) != decoded_byte_) {
        // An emergency stop cleared the register since the last write: the coils were off.
        winder_.switchedOff();
        carriage_.switchedOff();
        decoded_byte_ = 0;
    }
    data_.store(byte, std::memory_order_relaxed);
    // A repeated byte counts as a write but reaches no decoder, so the totals grow on changes
    // only.
    if (byte == decoded_byte_) {
        return;
    }
    decoded_byte_ = byte;
    tally(winder_.feed(byte & 0x0F), motion_.winder_steps, motion_.winder_skipped_phases,
          motion_.winder_reenergisings);
    const CoilPhaseDecoder::Change carriage = carriage_.feed(static_cast<std::uint8_t>(byte >> 4));
    tally(carriage, motion_.carriage_steps, motion_.carriage_skipped_phases,
          motion_.carriage_reenergisings);
    // Backward steps come as a negative count, so subtracting -1 adds 1; a change without net
    // steps subtracts 0.
    if (carriage.steps > 0) {
        motion_.carriage_steps_forward += carriage.steps;
    } else {
        motion_.carriage_steps_backward -= carriage.steps;
    }
}

std::int16_t SimulatedMachine::inp32(std::int16_t /*address*/) {
    return powered_ ? kStatusPowered : kStatusUnpowered;
}

void SimulatedMachine::emergencyZero() noexcept {
    data_.store(0, std::memory_order_relaxed);
}

}  // namespace keldravost
