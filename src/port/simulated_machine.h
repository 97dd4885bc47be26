#pragma once

#include <cstdint>

#include "port/port.h"

namespace keldravost {

// What the simulated machine saw its two motors do, decoded from the coil bytes alone.
struct DecodedMotion {
    std::int64_t winder_steps = 0;          // net full steps of the winder, forward positive
    std::int64_t carriage_steps = 0;        // net full steps of the carriage, forward positive
    std::int64_t winder_skipped_phases = 0;    // transitions a real motor could miss or reverse
    std::int64_t carriage_skipped_phases = 0;
    std::int64_t winder_reenergisings = 0;     // coils switched on again after all were off
    std::int64_t carriage_reenergisings = 0;
};

// A winding machine behind a parallel port, for people without one and for tests: the data
// register holds the last byte written, the status register says powered (bit 6 low) or not
// (bit 6 high), and a decoder turns the byte stream into motion. It is a witness, not a copy of
// the controller: it knows nothing but the bytes.
class SimulatedMachine final : public Port {
public:
    explicit SimulatedMachine(bool powered = true);

    void out32(std::int16_t address, std::int16_t value) override;
    std::int16_t inp32(std::int16_t address) override;
    void emergencyZero() noexcept override;

    std::uint8_t dataRegister() const { return data_; }
    const DecodedMotion& motion() const { return motion_; }
    std::int64_t writes() const { return writes_; }

private:
    bool powered_;
    std::uint8_t data_ = 0;
    std::int64_t writes_ = 0;
    DecodedMotion motion_;
    // decoder state is the implementer's
};

}  // namespace keldravost
