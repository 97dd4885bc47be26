#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "controller/clock.h"

namespace keldravost {

// The machine's steady clock. A wait sleeps to a little before its deadline and spins the rest
// on the steady clock, since a sleeping thread wakes up to tens of microseconds late and a motor
// step wants its moment, not "about then". The sleep part can be cut short from any thread.
class RealClock final : public Clock {
  public:
    ClockTime now() override;
    bool sleepUntil(ClockTime deadline) override;
    void interrupt() noexcept override;

  private:
    std::mutex mutex_;
    std::condition_variable woken_;
    std::atomic<bool> interrupted_{false};
};

}  // namespace keldravost
