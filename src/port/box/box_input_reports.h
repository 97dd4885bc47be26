#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "port/box/step_timeline.h"
#include "port/machine_inputs.h"
#include "time/clock.h"

namespace keldravost {

// The machine's inputs as the step box reads them (its firmware filters the bounce and cuts its
// own lines on a wire break or an emergency stop): the inputs frame that names them to the box
// after each hello, and the box's reports turned into the port's events.
//
// The box counts the steps it plays in its own frames, modulo 4096 from each hello; the loop
// counts its writes (Port::out32At calls), some of which send no frame (a 0 after a 0) or
// several (a wait longer than one frame carries). So each frame sent is noted with the writes
// before the one it belongs to, and a count of the box's is the writes before its first
// unplayed frame. Nothing here allocates; the events wait in a bounded buffer whose last place
// tells a loss.
class BoxInputReports {
  public:
    explicit BoxInputReports(const MachineInputSettings& settings);

    bool anyFitted() const { return fitted_bits_ != 0; }

    // The inputs frame (fitted, and those active when high) into out (room for
    // BOX_MAX_CHARS + 3); its length.
    std::uint8_t inputsFrame(std::uint8_t* out) const;

    // One more step write of the loop's, and each frame sent for the write in hand.
    void wrote() { ++writes_; }
    void frameSent(std::uint16_t number) {
        writes_before_[number % writes_before_.size()] = writes_ == 0 ? 0 : writes_ - 1;
    }
    // The writes that had reached the lines when the box had played `played` of the frames,
    // `sent` of which are sent so far (both modulo 4096, since the hello).
    std::uint64_t writesAt(std::uint16_t played, std::uint16_t sent) const;

    // What the box says: an input report, the inputs reply, the flags of a status or hello
    // reply. now is the port's clock when the report was read.
    void report(const std::uint8_t* values, std::uint16_t sent, ClockTime now);
    void reply(const std::uint8_t* values);
    void flags(std::uint8_t status_flags);

    std::size_t take(std::span<MachineInputEvent> into);
    MachineInputLevels levels() const { return levels_; }

    // The box cut its lines itself for a wire break or an emergency stop since its last hello:
    // the wind goes on (the operator's C) after a new hello, and the steps the cut dropped are not
    // sent again, since the loop took its counts back to what the motors did.
    bool cutByInput() const { return cut_by_input_; }
    void helloed() { cut_by_input_ = false; }

  private:
    void push(MachineInputEventKind kind, std::uint64_t steps_played, ClockTime at);

    std::uint8_t fitted_bits_ = 0;
    std::uint8_t active_high_bits_ = 0;
    std::uint64_t writes_ = 0;
    // Of each frame number (modulo the size) still in reach: the writes before its own.
    std::array<std::uint64_t, 4 * StepTimeline::kCapacity> writes_before_{};
    static constexpr std::size_t kEvents = 4 * kMachineInputEventBatch;
    std::array<MachineInputEvent, kEvents> events_{};
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    int next_number_ = -1;  // of the box's next report, once its reply said it
    MachineInputLevels levels_{};
    bool cut_by_input_ = false;
};

}  // namespace keldravost
