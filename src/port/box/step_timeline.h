#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "box_protocol.h"
#include "time/clock.h"

namespace keldravost {

// The steps sent to the box and not yet played (its queue as this side knows it, so also the
// credits left), and the box's timeline: where its crystal-timed playing stands in the due
// times the stepping loop gave. Counts run modulo 4096, as the box counts them.
//
// The box plays each step a wait after the one before on its own crystal, so once a step has
// started its timeline the machine's steady clock tells where it stands, without waiting for a
// report: a USB bridge holds those back by milliseconds, and a timeline read from their arrival
// would run late by as much. Reports only narrow it down: a step said to be played is behind the
// box, a step a status reply shows still queued was ahead of it when the question went out.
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

    // Where the box's timeline stands at a moment of the steady clock, and now.
    ClockTime boxAt(ClockTime steady) const { return steady + lead_; }
    ClockTime boxNow() const { return boxAt(steadyNow()); }
    // The stepping loop's time: the box's timeline, never before the deadline of the wait that
    // ended last, so that each step goes out with the due time the dry run gives it.
    ClockTime loopNow() const;
    // No step has gone out since the last hello: the next one starts the box's timeline, timed
    // from its arrival.
    bool startsAfresh() const { return fresh_; }

    ClockTime lastDue() const { return last_due_; }
    std::uint8_t lastCoils() const { return last_coils_; }
    ClockTime playedDue() const { return played_due_; }

    void waitEndedAt(ClockTime deadline);
    // A step gone out at the steady clock's moment sent_at.
    void sent(std::uint8_t coils, ClockTime due, ClockTime sent_at);
    void sent(std::uint8_t coils, ClockTime due) { sent(coils, due, steadyNow()); }
    // The box's count of steps played, from a report that came at the steady clock's moment at.
    void played(std::uint16_t count, ClockTime at);
    void played(std::uint16_t count) { played(count, steadyNow()); }
    // A status reply: count played, queued more waiting. The reply was made after the box had
    // taken the last of them, so its head was still ahead of the box when that one was sent.
    void stillQueued(std::uint16_t count, int queued, ClockTime at);
    void stillQueued(std::uint16_t count, int queued) { stillQueued(count, queued, steadyNow()); }
    // A start step: the box times it from its arrival, so the timeline is where the step put it,
    // due on the box when it plays at the steady clock's moment plays_at.
    void startedAt(ClockTime due, ClockTime plays_at) { lead_ = due - plays_at; }
    // A step that reaches the box after its time plays as it arrives, and the box's timeline
    // goes on from there: the steps after it are due this much later on the steady clock.
    void fellBehind(std::chrono::nanoseconds by) { lead_ -= by; }
    // A hello: the box counts afresh from it.
    void forgetCounts();
    // A new session: an empty queue, and a timeline that never runs back, so the due times the
    // loop and the trace see only grow.
    void restart();

    // The coil bytes of the unplayed steps, oldest first; how many.
    int unplayedCoils(std::array<std::uint8_t, kCapacity>& coils) const;

  private:
    static std::size_t slot(std::uint16_t number) { return number % kCapacity; }

    std::array<ClockTime, kCapacity> dues_{};
    std::array<ClockTime, kCapacity> sent_at_{};  // on the steady clock, at its first sending
    std::array<std::uint8_t, kCapacity> coils_sent_{};
    std::uint16_t sent_ = 0;
    std::uint16_t played_ = 0;
    ClockTime played_due_{0};           // due time of the step the box played last
    std::chrono::nanoseconds lead_{0};  // the box's timeline less the steady clock
    bool fresh_ = true;
    ClockTime cursor_{0};  // the deadline of the wait that ended last
    ClockTime last_due_{0};
    std::uint8_t last_coils_ = 0;
};

}  // namespace keldravost
