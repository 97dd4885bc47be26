#pragma once

#include "port/legacy_ports.h"
#include "port/port.h"

namespace keldravost {

// A port connected to nothing: writes go nowhere and the status register reads as if no powered
// machine were attached (bit 6 high). Stands in where the chosen port could not be opened, and
// measures the stepping loop's own cost in benchmarks.
class NoMachinePort final : public Port {
  public:
    void out32(std::int16_t, std::int16_t) override {}
    std::int16_t inp32(std::int16_t) override { return kNoPortStatus; }
    void emergencyZero() noexcept override {}
    bool turnsMotors() const override { return false; }
};

}  // namespace keldravost
