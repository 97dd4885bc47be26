#pragma once

#include <atomic>
#include <cstdint>

#include "port/coil_phase_decoder.h"
#include "port/legacy_ports.h"
#include "port/port.h"

namespace keldravost {

// What the simulated machine saw its two motors do, decoded from the coil bytes alone.
struct DecodedMotion {
    std::int64_t winder_steps = 0;           // net full steps of the winder, forward positive
    std::int64_t carriage_steps = 0;         // net full steps of the carriage, forward positive
    std::int64_t winder_skipped_phases = 0;  // transitions a real motor could miss or reverse
    std::int64_t carriage_skipped_phases = 0;
    std::int64_t winder_reenergisings = 0;  // coils switched on again after all were off
    std::int64_t carriage_reenergisings = 0;
    std::int64_t carriage_steps_forward = 0;  // full steps of the carriage each way
    std::int64_t carriage_steps_backward = 0;
};

// A winding machine behind a parallel port, for people without one and for tests: the data
// register holds the last byte written, the status register says powered (bit 6 low) or not
// (bit 6 high), and a decoder turns the byte stream into motion. It is a witness, not a copy of
// the controller: it knows nothing but the bytes.
//
// It sits on whichever port the program chose, so addresses are not checked.
//
// Forward is the direction of rising phase numbers (1, 2, 3, 4, 1 ...): the way the winder always
// turns and the way the carriage moves while its position count rises. The first energising of a
// motor counts as one forward step, as the program counts its first step from an unknown phase.
class SimulatedMachine final : public Port {
  public:
    // Status register values. Bit 6 is the only bit the program reads: low means a powered
    // machine is attached. The other bits read as an idle printer port would show them.
    static constexpr std::uint8_t kStatusPowered = 0x3F;
    static constexpr std::uint8_t kStatusUnpowered = kStatusPowered | kNoMachineStatusBit;

    explicit SimulatedMachine(bool powered = true);

    // Not thread-safe against itself; emergencyZero() may interrupt it from anywhere.
    void out32(std::int16_t address, std::int16_t value) override;
    std::int16_t inp32(std::int16_t address) override;
    // Clears the data register only; the decoder sees the coils off at the next write.
    void emergencyZero() noexcept override;
    PortKind kind() const override { return PortKind::SimulatedMachine; }
    bool turnsMotors() const override { return false; }

    std::uint8_t dataRegister() const { return data_.load(std::memory_order_relaxed); }
    const DecodedMotion& motion() const { return motion_; }
    // Calls of out32, zeros included; emergencyZero() is not counted.
    std::int64_t writes() const { return writes_; }

  private:
    bool powered_;
    // Atomic so that an emergency stop from a signal handler or another thread is a clean store.
    std::atomic<std::uint8_t> data_ = 0;
    std::uint8_t decoded_byte_ = 0;  // the last byte the decoders were fed
    std::int64_t writes_ = 0;
    DecodedMotion motion_;
    CoilPhaseDecoder winder_;    // low nibble
    CoilPhaseDecoder carriage_;  // high nibble
};

}  // namespace keldravost
