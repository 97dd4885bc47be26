#include "time/real_clock.h"

#include <algorithm>
#include <chrono>

#include "time/realtime_scheduling.h"

namespace keldravost {

namespace {

// Set on whichever thread waits, the headless winder's as well as the engine's.
void tightenTimerSlackOnce() {
    thread_local bool tightened = false;
    if (!tightened) {
        tightenTimerSlack();
        tightened = true;
    }
}

// How fast the margin moves: a late wake-up raises it by about an eighth, an early one lowers it
// by an eighth of the miss share, so that it settles where that share of wake-ups overshoot.
constexpr double kMarginGain = 1.0 / 8.0;
constexpr double kMissShare = WakeMargin::kTargetMissesPerThousand / 1000.0;

}  // namespace

void WakeMargin::observe(ClockTime oversleep) {
    const auto oversleep_ns = static_cast<double>(oversleep.count());
    if (oversleep_ns > margin_ns_) {
        margin_ns_ += kMarginGain * (1.0 - kMissShare) * margin_ns_;
    } else {
        margin_ns_ -= kMarginGain * kMissShare * margin_ns_;
    }
    margin_ns_ = std::clamp(margin_ns_, static_cast<double>(ClockTime(kMinimum).count()),
                            static_cast<double>(ClockTime(kMaximum).count()));
}

RealClock::RealClock() = default;
RealClock::~RealClock() = default;

void RealClock::adoptWaitingThread(std::ostream& log) {
    scheduling_ = std::make_unique<StepThreadScheduling>(log);
    if (scheduling_->realtime()) {
        setWaitingThreadPriority(scheduling_.get());
    }
}

void RealClock::releaseWaitingThread() {
    setWaitingThreadPriority(nullptr);
    scheduling_.reset();
}

ClockTime RealClock::now() {
    return std::chrono::duration_cast<ClockTime>(
        std::chrono::steady_clock::now().time_since_epoch());
}

void RealClock::setWaitingThreadPriority(WaitingThreadPriority* priority) {
    priority_ = priority;
    realtime_held_ = true;
    last_sleep_end_ = now();
}

void RealClock::holdRealtime(bool realtime) {
    if (priority_ != nullptr && realtime_held_ != realtime) {
        priority_->setRealtime(realtime);
        realtime_held_ = realtime;
    }
}

ClockTime RealClock::sleepTo(ClockTime wake) {
    const std::chrono::steady_clock::time_point wake_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(wake));
    sleep_.sleepUntil(wake_point);
    return now();
}

bool RealClock::sleepUntil(ClockTime deadline) {
    tightenTimerSlackOnce();
    if (sleep_.interrupted()) {
        return false;
    }
    const ClockTime started = now();
    const bool may_spin = spin_gate_.spinning();
    const ClockTime spin_cap =
        std::max<ClockTime>(WakeMargin::kMinimum, (deadline - started) / kMaxSpinShareDivisor);
    const ClockTime wake = may_spin ? deadline - std::min(margin_.value(), spin_cap) : deadline;
    bool slept = false;
    if (started < wake) {
        // Back to real time before sleeping, so that the wake-up itself is served first.
        holdRealtime(true);
        const ClockTime woke = sleepTo(wake);
        if (sleep_.interrupted()) {
            return false;
        }
        if (may_spin) {
            margin_.observe(woke - wake);
        }
        last_sleep_end_ = woke;
        slept = true;
    } else if (started - last_sleep_end_ > kRealtimeRunBudget) {
        // Step after step with nothing to sleep: run as an ordinary thread until a wait sleeps.
        holdRealtime(false);
    }
    ClockTime ended = now();
    while (ended < deadline) {
        if (sleep_.interrupted()) {
            return false;
        }
        // No pause instruction here: in a virtual machine a run of them reads to the host as a
        // thread spinning on a lock, and the host hands the processor to another guest for
        // milliseconds (measured: the 99th percentile went from 35 us to 3 ms).
        ended = now();
    }
    if (slept) {
        // Only a wait that slept says how its wake-up was served; one that found its deadline
        // gone was late before it began.
        spin_gate_.waitEnded(ended - deadline);
    }
    return !sleep_.interrupted();
}

void RealClock::interrupt() noexcept {
    sleep_.interrupt();
}

}  // namespace keldravost
