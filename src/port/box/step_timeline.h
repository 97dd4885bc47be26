#pragma once

#include <array>
#include <cstdint>

#include "box_protocol.h"
#include "time/clock.h"

namespace keldravost {

// The steps sent to the box and not yet played (its queue as this side knows it, so also the
// credits left), and the box's timeline: where its crystal-timed playing stands in the due
// times the stepping loop gave. Counts run modulo 4096, as the box counts them.
class StepTimeline {
  public:
    static constexpr int kCapacity = BOX_QUEUE_CAPACITY;
    static constexpr std::uint16_t kCountMask = 0x0FFF;  // the box's counts, modulo 4096

    // The machine's steady clock as a ClockTime: what the box's reports are stamped with.
    static ClockTime steadyNow();

    int unplayed() const { return static_cast<int>((sent_ - played_) & kCountMask); }
    // The box's counts as this side knows them: the number the next step sent gets, and the
    // steps the box said it played.
    std::uint16_t sentCount() const { return sent_; }
    std::uint16_t playedCount() const { return played_; }

    // Where the box's timeline stands now, as far as its last report tells.
    ClockTime boxNow() const;
    // The stepping loop's time: the box's timeline, never before the deadline of the wait that
    // ended last, so that each step goes out with the due time the dry run gives it.
    ClockTime loopNow() const;

    ClockTime lastDue() const { return last_due_; }
    std::uint8_t lastCoils() const { return last_coils_; }
    ClockTime playedDue() const { return played_due_; }

    void waitEndedAt(ClockTime deadline);
    void sent(std::uint8_t coils, ClockTime due);
    // The box's count of steps played, from a report.
    void played(std::uint16_t count);
    // A hello: the box counts afresh from it.
    void forgetCounts();
    // A new session: an empty queue, and a timeline that never runs back, so the due times the
    // loop and the trace see only grow.
    void restart();

    // The coil bytes of the unplayed steps, oldest first; how many.
    int unplayedCoils(std::array<std::uint8_t, kCapacity>& coils) const;

  private:
    std::array<ClockTime, kCapacity> dues_{};
    std::array<std::uint8_t, kCapacity> coils_sent_{};
    std::uint16_t sent_ = 0;
    std::uint16_t played_ = 0;
    ClockTime played_due_{0};  // due time of the step the box played last
    ClockTime played_at_{0};   // when it said so
    ClockTime cursor_{0};      // the deadline of the wait that ended last
    ClockTime last_due_{0};
    std::uint8_t last_coils_ = 0;
};

}  // namespace keldravost
