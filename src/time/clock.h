#pragma once

#include <chrono>
#include <iosfwd>

namespace keldravost {

// Time as the stepping loop sees it: a monotonic count of nanoseconds from an arbitrary epoch.
using ClockTime = std::chrono::nanoseconds;

// The loop reaches time only through this seam, so that the same loop runs against the steady
// clock of the machine or against a virtual clock that winds a whole coil in milliseconds.
class Clock {
  public:
    virtual ~Clock() = default;

    virtual ClockTime now() = 0;

    // Returns once now() >= deadline, at once if the deadline has passed. Returns false when the
    // wait was cut short by interrupt(): the program is shutting down and no further step may be
    // written.
    virtual bool sleepUntil(ClockTime deadline) = 0;

    // Ends a wait in progress (and every later one) at once. Callable from any thread.
    virtual void interrupt() noexcept = 0;

    // Called on the thread that is about to wait on this clock step after step (the engine's),
    // and again on it before it ends. A clock whose waits are real moments sets the thread up to
    // keep them, and says how on log; a virtual clock, whose waits are only sums, needs nothing.
    virtual void adoptWaitingThread(std::ostream& log) { static_cast<void>(log); }
    virtual void releaseWaitingThread() {}
};

// Virtual time: advances only when the loop waits, by exactly the wait. Nothing sleeps.
class VirtualClock final : public Clock {
  public:
    ClockTime now() override { return now_; }
    bool sleepUntil(ClockTime deadline) override {
        if (interrupted_) {
            return false;
        }
        if (deadline > now_) {
            now_ = deadline;
        }
        return true;
    }
    void interrupt() noexcept override { interrupted_ = true; }

  private:
    ClockTime now_{0};
    bool interrupted_ = false;
};

}  // namespace keldravost
