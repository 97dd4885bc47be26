#include "port/box/step_timeline.h"

#include <algorithm>
#include <chrono>

namespace keldravost {

ClockTime StepTimeline::steadyNow() {
    return std::chrono::duration_cast<ClockTime>(
        std::chrono::steady_clock::now().time_since_epoch());
}

ClockTime StepTimeline::boxNow() const {
    return played_due_ + (steadyNow() - played_at_);
}

ClockTime StepTimeline::loopNow() const {
    return std::max(cursor_, boxNow());
}

void StepTimeline::waitEndedAt(ClockTime deadline) {
    cursor_ = std::max(cursor_, deadline);
}

void StepTimeline::sent(std::uint8_t coils, ClockTime due) {
    dues_[sent_ % dues_.size()] = due;
    coils_sent_[sent_ % coils_sent_.size()] = coils;
    sent_ = static_cast<std::uint16_t>((sent_ + 1) & kCountMask);
    last_due_ = due;
    last_coils_ = coils;
}

void StepTimeline::played(std::uint16_t count) {
    if (count == played_) {
        return;
    }
    played_ = count;
    const std::uint16_t last = static_cast<std::uint16_t>((count - 1) & kCountMask);
    const ClockTime timeline_before = boxNow();
    played_due_ = dues_[last % dues_.size()];
    played_at_ = steadyNow();
    // The report of the last step before an idle wait may come only with the operator's next
    // key: a played-out box's timeline runs on from where it stood, or the next step goes out late.
    if (unplayed() == 0 && timeline_before > played_due_) {
        played_at_ -= timeline_before - played_due_;
    }
}

void StepTimeline::forgetCounts() {
    sent_ = 0;
    played_ = 0;
}

void StepTimeline::restart() {
    const ClockTime now = steadyNow();
    const ClockTime start = std::max({now, cursor_, last_due_});
    played_due_ = start;
    played_at_ = now;
    cursor_ = start;
    last_due_ = start;
}

int StepTimeline::unplayedCoils(std::array<std::uint8_t, kCapacity>& coils) const {
    const int count = unplayed();
    for (int i = 0; i < count; ++i) {
        coils[static_cast<std::size_t>(i)] = coils_sent_[(played_ + i) % coils_sent_.size()];
    }
    return count;
}

}  // namespace keldravost
