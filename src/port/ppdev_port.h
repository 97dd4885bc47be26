#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "port/coils_off_call.h"
#include "port/port.h"
#include "port/port_open_result.h"
#include "port/status_line_inputs.h"

namespace keldravost {

// A real parallel port through the kernel's ppdev interface (/dev/parportN): locked (flock) and
// claimed while open, released with the coils off. Its registers are reached by ioctl, so the
// address is not looked at: the machine needs only the data and the status register.
class PpdevPort final : public Port {
  public:
    // What went wrong while opening, for the message.
    enum class Step : std::uint8_t { Open, Lock, Claim };

    // Claiming can wait while another driver (the lp printer driver) holds the port; it gives up
    // after claim_timeout. It may take that long: call it off the window thread.
    static PortOpenResult open(const std::string& device,
                               std::chrono::milliseconds claim_timeout = std::chrono::seconds(3));

    ~PpdevPort() override;
    PpdevPort(const PpdevPort&) = delete;
    PpdevPort& operator=(const PpdevPort&) = delete;

    // The low 8 bits go to the data lines (PPWDATA).
    void out32(std::int16_t address, std::int16_t value) override;

    // The status register as PPRSTATUS gives it, not as pin levels: bit 6 high when no powered
    // machine pulls nACK low, bit 7 BUSY inverted. A failed read gives 0xFF, "no machine".
    std::int16_t inp32(std::int16_t address) override;

    // A step's write, then, with the turn sensor or the wire switch fitted, one PPRSTATUS read of
    // their lines (legacy_ports.h), on the steady clock the loop's real clock reads.
    void out32At(std::int16_t address, std::int16_t value, ClockTime due) override;
    std::size_t takeInputEvents(std::span<MachineInputEvent> into) override;
    // The lines as the last step's read left them, or read afresh while no step comes.
    MachineInputLevels inputLevels() override;

    // Which inputs hang on the status lines and how (the machine settings); none until told.
    void readInputs(const MachineInputSettings& inputs) { inputs_ = StatusLineInputs(inputs); }

    // One PPWDATA ioctl of 0 on a plain file descriptor: async-signal-safe.
    void emergencyZero() noexcept override;
    CoilsOffCall coilsOffCall() const noexcept;

  private:
    PpdevPort(std::string device, int fd);

    std::string device_;
    std::atomic<int> fd_;  // a lock-free int, readable from a signal handler
    StatusLineInputs inputs_;
    std::uint64_t step_writes_ = 0;
};

// The message for a failed step of opening device with errno error_number: what is wrong and the
// command or step that fixes it.
std::string ppdevErrorMessage(const std::string& device, PpdevPort::Step step, int error_number);

// The message for a claim that did not finish within the timeout.
std::string ppdevClaimTimeoutMessage(const std::string& device);

}  // namespace keldravost
