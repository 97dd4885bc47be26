#include "controller/real_clock.h"

#include <sys/prctl.h>

#include <chrono>

namespace keldravost {

namespace {

// The last stretch of a wait is spun rather than slept: long enough to cover the wake-up
// latency of a sleeping thread, short enough to cost little processor time per step.
constexpr ClockTime kSpinMargin = std::chrono::microseconds(100);

// The kernel lets a sleeping thread's timer fire up to 50 µs late by default, to group wake-ups;
// one microsecond keeps the sleep part of a wait close to where we asked.
void tightenTimerSlackOnce() {
    thread_local bool tightened = false;
    if (!tightened) {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        tightened = true;
    }
}

}  // namespace

ClockTime RealClock::now() {
    return std::chrono::duration_cast<ClockTime>(
        std::chrono::steady_clock::now().time_since_epoch());
}

bool RealClock::sleepUntil(ClockTime deadline) {
    tightenTimerSlackOnce();
    if (interrupted_.load(std::memory_order_acquire)) {
        return false;
    }
    const ClockTime wake = deadline - kSpinMargin;
    if (now() < wake) {
        const std::chrono::steady_clock::time_point wake_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(wake));
        std::unique_lock lock(mutex_);
        woken_.wait_until(lock, wake_point,
                          [this] { return interrupted_.load(std::memory_order_acquire); });
    }
    while (now() < deadline) {
        if (interrupted_.load(std::memory_order_acquire)) {
            return false;
        }
    }
    return !interrupted_.load(std::memory_order_acquire);
}

void RealClock::interrupt() noexcept {
    {
        // Taken so that a waiter between its predicate test and its sleep cannot miss the wake.
        std::lock_guard lock(mutex_);
        interrupted_.store(true, std::memory_order_release);
    }
    woken_.notify_all();
}

}  // namespace keldravost
