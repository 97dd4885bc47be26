#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "port/machine_inputs.h"

namespace keldravost {

// The turn sensor and the wire switch read from a parallel port's status register: the port
// reads the register after every step's write and hands each reading here, which debounces it,
// turns the line levels into "active" by each input's polarity, and keeps the edges for the loop.
//
// Debounce: a reading taken within kInputDebounce of the last one taken is left out. A contact
// bounces for well under a millisecond and the loop steps at most once a millisecond (the
// fastest delay a motor follows), so at most one reading falls inside a bounce: it reads either
// level, the readings around it read the old and the new, and the edge is seen once, at most one
// step late. Only steps faster than any motor follows (a delay of 0) bring readings closer, and
// those are thinned to the window.
class StatusLineInputs {
  public:
    static constexpr ClockTime kInputDebounce = std::chrono::microseconds(500);
    // Edges kept between two of the loop's takings: more than a batch in one step is a line no
    // debounce tamed, and is told as lost rather than kept without end.
    static constexpr std::size_t kCapacity = 4 * kMachineInputEventBatch;

    explicit StatusLineInputs(const MachineInputSettings& settings = {});

    // Whether any input is read here at all; a port without one skips the status read.
    bool readsAny() const { return settings_.turn_sensor.fitted || settings_.wire_switch.fitted; }

    // The status register as read at `at`, just after the steps_played-th step reached the lines.
    void reading(std::uint8_t status, std::uint64_t steps_played, ClockTime at);

    // A reading asked for while the machine stands (a key wants to know whether the wire is
    // mended): taken whatever the time since the last, which the lines have long settled in.
    void refresh(std::uint8_t status, std::uint64_t steps_played, ClockTime at);

    std::size_t take(std::span<MachineInputEvent> into);
    MachineInputLevels levels() const { return levels_; }

    // An edge known otherwise than by a reading (the simulated machine's emergency stop, which it
    // models as the step box has it), kept in order with the rest.
    void add(MachineInputEventKind kind, std::uint64_t steps_played, ClockTime at);
    void setEmergencyStopOpen(bool open) { levels_.emergency_stop_open = open; }

  private:
    MachineInputSettings settings_;
    MachineInputLevels levels_;
    bool any_reading_ = false;
    ClockTime last_reading_{0};
    std::array<MachineInputEvent, kCapacity> events_{};
    std::size_t first_ = 0;  // index of the oldest kept event
    std::size_t count_ = 0;
    bool lost_ = false;  // the buffer ends in EventsLost: nothing more is kept until it is taken
};

}  // namespace keldravost
