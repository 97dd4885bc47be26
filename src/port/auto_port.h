#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "port/parport_discovery.h"
#include "port/port.h"
#include "port/port_open_result.h"

namespace keldravost {

// The port the window's LPT buttons reach: each legacy address goes to the parallel port device
// its button maps to, opened when first addressed, and failing as a DeferredPort does.
class AutoPort final : public Port {
  public:
    using Opener = std::function<PortOpenResult(const std::string& device)>;

    // opener defaults to PpdevPort::open.
    // inputs: what the default opener's parallel ports read on their status lines.
    explicit AutoPort(ParportRoots roots = {}, Opener opener = {},
                      const MachineInputSettings& inputs = {});
    ~AutoPort() override;

    void out32(std::int16_t address, std::int16_t value) override;
    void out32At(std::int16_t address, std::int16_t value, ClockTime due) override;
    std::int16_t inp32(std::int16_t address) override;
    void emergencyZero() noexcept override;
    std::string connectionProblem(std::int16_t base_address) const override;
    // The inputs of the port the steps last went to: the machine hangs on that one.
    std::size_t takeInputEvents(std::span<MachineInputEvent> into) override;
    MachineInputLevels inputLevels() override;
    std::uint64_t stepsPlayed() const override;

    // The device an LPT button maps to, and why.
    LptDevice deviceFor(const LegacyPort& lpt) const;

  private:
    struct Slot {
        std::unique_ptr<Port> port;
        std::atomic<Port*> live{nullptr};  // the same port, for the signal handler
        std::string error;
        bool tried = false;
    };

    // The slot of the legacy port whose registers include address, opened if not yet tried (or
    // again, with retry); null for an address outside the three ports.
    Slot* slotFor(std::int16_t address, bool retry);

    ParportRoots roots_;
    Opener opener_;
    std::array<Slot, kLegacyPorts.size()> slots_;
    Slot* stepped_ = nullptr;  // the slot the last step was written to
};

}  // namespace keldravost
