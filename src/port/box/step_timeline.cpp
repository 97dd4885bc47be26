#include "port/box/step_timeline.h"

#include <algorithm>
#include <chrono>

namespace keldravost {

ClockTime StepTimeline::steadyNow() {
    return std::chrono::duration_cast<ClockTime>(
        std::chrono::steady_clock::now().time_since_epoch());
}

ClockTime StepTimeline::loopNow() const {
    return std::max(cursor_, boxNow());
}

void StepTimeline::waitEndedAt(ClockTime deadline) {
    cursor_ = std::max(cursor_, deadline);
}

void StepTimeline::sent(std::uint8_t coils, ClockTime due, ClockTime sent_at) {
    dues_[slot(sent_)] = due;
    sent_at_[slot(sent_)] = sent_at;
    coils_sent_[slot(sent_)] = coils;
    sent_ = static_cast<std::uint16_t>((sent_ + 1) & kCountMask);
    last_due_ = due;
    last_coils_ = coils;
    fresh_ = false;
}

void StepTimeline::played(std::uint16_t count, ClockTime at) {
    if (count == played_) {
        return;
    }
    played_ = count;
    played_due_ = dues_[slot(static_cast<std::uint16_t>((count - 1) & kCountMask))];
    // A report comes only after its step played: a box further on than the steady clock said
    // (its crystal a little fast) is followed at once.
    lead_ = std::max(lead_, played_due_ - at);
}

void StepTimeline::stillQueued(std::uint16_t count, int queued, ClockTime at) {
    played(count, at);
    if (queued <= 0 || queued > unplayed()) {
        return;  // nothing queued says nothing of where the box stands
    }
    // The box had taken the steps up to this one when it made the reply, and the one it was to
    // play next had not played: the box stood before that one's due time when this one was
    // sent. A box slower than the steady clock (its crystal, or a simulation that fell behind)
    // is followed so, and the steps go out no earlier than the horizon says.
    const auto taken_last = static_cast<std::uint16_t>((count + queued - 1) & kCountMask);
    lead_ = std::min(lead_, dues_[slot(count)] - sent_at_[slot(taken_last)]);
}

void StepTimeline::forgetCounts() {
    sent_ = 0;
    played_ = 0;
}

void StepTimeline::restart() {
    const ClockTime now = steadyNow();
    const ClockTime start = std::max({now, boxAt(now), cursor_, last_due_});
    played_due_ = start;
    lead_ = start - now;
    cursor_ = start;
    last_due_ = start;
    fresh_ = true;
}

int StepTimeline::unplayedCoils(std::array<std::uint8_t, kCapacity>& coils) const {
    const int count = unplayed();
    for (int i = 0; i < count; ++i) {
        coils[static_cast<std::size_t>(i)] =
            coils_sent_[slot(static_cast<std::uint16_t>((played_ + i) & kCountMask))];
    }
    return count;
}

}  // namespace keldravost
