#pragma once

#include <cstdint>
#include <string>

#include "time/clock.h"

namespace keldravost {

// What a port is, for the operator's messages and for what it may be asked to do: a parallel
// port, the USB step box (which has its own words), or one of the two stand-ins for a port that
// turn no motor: the simulated machine, and a register file that another program may watch.
enum class PortKind : std::uint8_t { ParallelPort, StepBox, SimulatedMachine, RegisterFile };

// The two byte-wide operations of a PC parallel port, exactly as the machine is driven through
// them: the data register at the port's base address carries the eight coil lines, the status
// register at base + 1 tells whether a powered machine is attached (bit 6 low).
//
// Nothing confirms a write; a back end that cannot reach its hardware swallows writes and says so
// once, where it is opened, not here.
class Port {
  public:
    virtual ~Port() = default;

    // The low 8 bits of value appear on the data lines of the port at address, and stay there
    // until the next write.
    virtual void out32(std::int16_t address, std::int16_t value) = 0;

    // A step's write, due on the lines at due (when the loop's wait for it ended): only a back end
    // that plays steps from a clock of its own (the step box) needs the time.
    virtual void out32At(std::int16_t address, std::int16_t value, ClockTime due) {
        static_cast<void>(due);
        out32(address, value);
    }

    // The register at address; the low 8 bits are the register's value.
    virtual std::int16_t inp32(std::int16_t address) = 0;

    // Switches every coil off with a single system call. Safe to call from a signal handler, from
    // any thread, at any time, also while another call is under way.
    virtual void emergencyZero() noexcept = 0;

    // After a stop (Ctrl+Z or SIGSTOP) the program continued from, a back end with a state of its
    // own across writes takes it up afresh (the step box greets a box halted meanwhile again).
    // On the writing thread, inside the loop's line gate: a shut-down's emergency stop stays final.
    // True when the lines were switched off meanwhile by something the program did not ask (the
    // step box's own watchdog): the motors lost their holding current, so the wind must not go
    // on by itself.
    virtual bool resumeAfterStop() { return false; }

    // Why writes go nowhere, naming the device and the fix; empty when they reach a port. Asked
    // after the connection check's first write, so that a back end opened on first use has tried.
    virtual std::string connectionProblem(std::int16_t /*base_address*/) const { return {}; }

    // Told by the back end itself, so that it holds through every port laid around it.
    virtual PortKind kind() const { return PortKind::ParallelPort; }

    // Whether the lines may drive real motors: a stepper cannot follow steps under about 1 ms
    // apart, so such a coil is wound only where none turns. A wrapping port answers for its inner.
    virtual bool turnsMotors() const { return true; }
};

}  // namespace keldravost
