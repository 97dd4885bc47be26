#pragma once

#include <memory>

#include "time/clock.h"
#include "time/interruptible_sleep.h"
#include "time/spin_gate.h"

namespace keldravost {

class StepThreadScheduling;

// How early a sleeping wait must wake so that the spin after it, not the kernel, decides the
// moment of the step. It follows a high percentile of the oversleeps it is shown: a wake-up
// later than the margin pushes it up by a sizeable fraction, one earlier lets it sink by a tiny
// one, so that about kTargetMissesPerThousand wake-ups in a thousand overshoot it. Kept within
// [kMinimum, kMaximum]: below 20 µs the spin would be too short to absorb any scheduler noise,
// above 2 ms a 3 ms step would be nearly all spin.
class WakeMargin {
  public:
    static constexpr ClockTime kMinimum = std::chrono::microseconds(20);
    static constexpr ClockTime kMaximum = std::chrono::milliseconds(2);
    static constexpr ClockTime kInitial = std::chrono::microseconds(200);
    static constexpr int kTargetMissesPerThousand = 5;

    ClockTime value() const { return ClockTime(static_cast<ClockTime::rep>(margin_ns_)); }

    // oversleep: how much later than asked the thread woke (negative if earlier).
    void observe(ClockTime oversleep);

  private:
    double margin_ns_ = static_cast<double>(ClockTime(kInitial).count());
};

// Lets the clock take the waiting thread out of real-time scheduling while it cannot sleep, and
// put it back once it can. A real-time thread that never blocks (a step delay of 0, a wait
// shorter than the margin, step after step) would keep every ordinary thread of its processor,
// the window's included, from running.
class WaitingThreadPriority {
  public:
    virtual ~WaitingThreadPriority() = default;
    // Called on the waiting thread only. The first call may come in either state.
    virtual void setRealtime(bool realtime) noexcept = 0;
};

// The machine's steady clock. A wait sleeps to a little before its deadline and spins the rest
// on the steady clock, since a sleeping thread wakes up tens to hundreds of microseconds late and
// a motor step wants its moment, not "about then". How early it wakes adapts to the lateness it
// sees; while the spin costs the steps more than it wins (SpinGate) the waits sleep to the
// deadline itself. The sleep part can be cut short from any thread.
//
// One thread waits on a clock at a time (the engine's, or the headless winder's main thread).
class RealClock final : public Clock {
  public:
    RealClock();
    ~RealClock() override;

    // The spin is at most this share of a wait (and at least WakeMargin::kMinimum): on a machine
    // whose wake-ups run milliseconds late (a busy virtual machine) the margin would otherwise
    // turn every step into a spin of up to 2 ms, a laptop's fan running for nothing. There a step
    // is late now and then instead.
    static constexpr int kMaxSpinShareDivisor = 12;

    // The longest a real-time waiter may go on without sleeping before it is handed back to
    // ordinary scheduling: a few steps' worth at the shortest delay that still sleeps.
    static constexpr ClockTime kRealtimeRunBudget = std::chrono::milliseconds(10);

    ClockTime now() override;
    bool sleepUntil(ClockTime deadline) override;
    void interrupt() noexcept override;

    // Real-time scheduling where the limits allow (StepThreadScheduling), handed back and forth
    // by the waits as below; released before the thread ends.
    void adoptWaitingThread(std::ostream& log) override;
    void releaseWaitingThread() override;

    // Null for none (the default): the waiting thread's scheduling is left as it is. Set and
    // cleared on the waiting thread, which must outlive neither the object nor the clock.
    void setWaitingThreadPriority(WaitingThreadPriority* priority);

  private:
    // Sleeps until wake or an interrupt; returns when it woke.
    ClockTime sleepTo(ClockTime wake);
    void holdRealtime(bool realtime);

    InterruptibleSleep sleep_;

    // The waiting thread's own state.
    WakeMargin margin_;
    SpinGate spin_gate_;
    WaitingThreadPriority* priority_ = nullptr;
    std::unique_ptr<StepThreadScheduling> scheduling_;  // while a thread is adopted
    bool realtime_held_ = true;  // as the thread's owner set it up, until told otherwise
    ClockTime last_sleep_end_{0};
};

}  // namespace keldravost
