#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "port/machine_inputs.h"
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

    // --- The machine's inputs (port/machine_inputs.h) -----------------------------------------
    // A back end that reads inputs is told at opening which are fitted and how each is wired
    // (PortOpenRequest::machine.inputs); one that reads none keeps these answers: no event, every
    // input inactive, every step on the lines as soon as written. A wrapping port passes all
    // three on to its inner port.

    // The edges since the last call, oldest first, at most into.size() of them; the rest stay for
    // the next call. The loop calls it after every step's write and at each turn of its own while
    // it stands still, on the writing thread, with an array of kMachineInputEventBatch: nothing
    // is allocated. The port's own buffer is bounded; when it overflows, the last event it keeps
    // is EventsLost.
    virtual std::size_t takeInputEvents(std::span<MachineInputEvent> into) {
        static_cast<void>(into);
        return 0;
    }

    // Each fitted input's present, debounced state. Cheap: no system call beyond the status read a
    // parallel port makes after each step anyway (it answers from that read).
    virtual MachineInputLevels inputLevels() { return {}; }

    // The step writes (out32At calls) that have reached the lines so far, counted from the
    // port's opening as MachineInputEvent::steps_played counts them, and whose edges
    // takeInputEvents has therefore been given: the loop judges a turn's pulse missing only once
    // the step where it was due has been played. The loop is the only writer of steps on its
    // port, so its own count of step writes and this one agree. kEveryStepWritten: every step is
    // on the lines when its write returns (a parallel port, the simulated machine).
    static constexpr std::uint64_t kEveryStepWritten = std::numeric_limits<std::uint64_t>::max();
    virtual std::uint64_t stepsPlayed() const { return kEveryStepWritten; }
};

}  // namespace keldravost
