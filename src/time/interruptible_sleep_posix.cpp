#include <condition_variable>
#include <mutex>

#include "time/interruptible_sleep.h"

namespace keldravost {

struct InterruptibleSleep::Waiter {
    std::mutex mutex;
    std::condition_variable woken;
};

InterruptibleSleep::InterruptibleSleep() : waiter_(std::make_unique<Waiter>()) {}
InterruptibleSleep::~InterruptibleSleep() = default;

void InterruptibleSleep::sleepUntil(std::chrono::steady_clock::time_point wake) {
    std::unique_lock lock(waiter_->mutex);
    waiter_->woken.wait_until(lock, wake, [this] { return interrupted(); });
}

void InterruptibleSleep::interrupt() noexcept {
    {
        // Taken so that a waiter between its predicate test and its sleep cannot miss the wake.
        std::lock_guard lock(waiter_->mutex);
        interrupted_.store(true, std::memory_order_release);
    }
    waiter_->woken.notify_all();
}

}  // namespace keldravost
