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

    // A step's write: value is due on the lines at due, the moment the stepping loop's wait for it
    // ended. A port whose writes reach the lines at once has nothing to do with the time; a back
    // end that plays its steps from a clock of its own (the USB step box) sends it along.
    virtual void out32At(std::int16_t address, std::int16_t value, ClockTime due) {
        static_cast<void>(due);
        out32(address, value);
    }

    // The register at address; the low 8 bits are the register's value.
    virtual std::int16_t inp32(std::int16_t address) = 0;

    // Switches every coil off with a single system call. Safe to call from a signal handler, from
    // any thread, at any time, also while another call is under way.
    virtual void emergencyZero() noexcept = 0;

    // The program was stopped (Ctrl+Z, whose handler switched the coils off through
    // emergencyZero(), or an uncatchable SIGSTOP) and has continued: a back end that keeps a state
    // of its own across writes takes it up afresh before the next one. The step box, halted by
    // that emergency stop or by its own watchdog while the program stood, says hello again. A
    // port whose lines simply hold what was written has nothing to do. Called on the thread that
    // writes, and only while the stepping loop's line gate is open: never after the emergency
    // stop of a shut-down or fatal signal, which must stay final.
    virtual void resumeAfterStop() {}

    // Why writes to the port at base_address go nowhere (the device could not be opened: the
    // message names it and the fix), or empty when they reach a port. Asked by the connection
    // check, after its first write, so that a back end that opens on first use has tried.
    virtual std::string connectionProblem(std::int16_t /*base_address*/) const { return {}; }

    // What the device is, for the operator's messages. Told by the back end itself, so it holds
    // through every port laid around it (the trace, a port opened on first use).
    virtual PortKind kind() const { return PortKind::ParallelPort; }

    // Whether the lines may drive real motors. A stepper cannot follow steps less than about a
    // millisecond apart, so a coil at a shorter delay is wound only where no motor turns (the
    // simulated machine, a register file, a port connected to nothing). A port laid around
    // another (the trace, a port opened on first use) answers for the one inside.
    virtual bool turnsMotors() const { return true; }
};

}  // namespace keldravost
