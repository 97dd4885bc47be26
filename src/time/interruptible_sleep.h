#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace keldravost {

// The sleeping part of the real clock's waits: until a moment of the steady clock, or until
// another thread interrupts, whichever comes first. Each system sleeps its finest way: a
// condition variable on Linux, a high-resolution waitable timer beside an event on Windows.
class InterruptibleSleep {
  public:
    InterruptibleSleep();
    ~InterruptibleSleep();
    InterruptibleSleep(const InterruptibleSleep&) = delete;
    InterruptibleSleep& operator=(const InterruptibleSleep&) = delete;

    // Returns at wake or at once after interrupt(), whichever is first. One thread sleeps.
    void sleepUntil(std::chrono::steady_clock::time_point wake);
    // Ends a sleep in progress, and every later one, at once. Callable from any thread.
    void interrupt() noexcept;
    bool interrupted() const noexcept { return interrupted_.load(std::memory_order_acquire); }

  private:
    struct Waiter;
    std::unique_ptr<Waiter> waiter_;
    std::atomic<bool> interrupted_{false};
};

}  // namespace keldravost
