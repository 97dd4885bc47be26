#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "time/real_clock.h"

namespace keldravost {

// The soft resource limits that decide what the stepping thread may have, as getrlimit reports
// them; kUnlimited stands for RLIM_INFINITY.
struct SchedulingLimits {
    static constexpr std::uint64_t kUnlimited = UINT64_MAX;
    std::uint64_t realtime_priority = 0;  // RLIMIT_RTPRIO: the highest SCHED_FIFO priority allowed
    std::uint64_t locked_memory_bytes = 0;  // RLIMIT_MEMLOCK
};

struct StepTimingPlan {
    int fifo_priority = 0;     // 0: ordinary scheduling
    bool lock_memory = false;  // mlockall(MCL_CURRENT | MCL_FUTURE)
};

// The steadiest timing the limits allow without root. A modest real-time priority: above every
// ordinary thread, below the kernel's own real-time helpers and audio servers that sit higher.
// Memory is locked only without a limit: with MCL_FUTURE every later allocation of the whole
// program counts against the limit, and one that crosses it fails, which a window program
// cannot afford.
StepTimingPlan planStepTiming(const SchedulingLimits& limits, int highest_fifo_priority);

// The line said on stderr about what runs.
std::string stepTimingLine(int fifo_priority);

SchedulingLimits currentSchedulingLimits();

// 1 µs timer slack for the calling thread, so that its sleeps end close to where they were asked.
void tightenTimerSlack();

// Set up on the thread that steps the motors, for as long as it runs: 1 µs timer slack, then
// SCHED_FIFO and locked memory where the limits allow, said in one line on log. As the clock's
// WaitingThreadPriority it moves the thread between SCHED_FIFO and ordinary scheduling. (On
// Windows: the system timer at its finest, 1 ms, while it lives, and the thread's priority
// raised within its process's class, which needs no rights.)
class StepThreadScheduling final : public WaitingThreadPriority {
  public:
    explicit StepThreadScheduling(std::ostream& log);
    ~StepThreadScheduling() override;
    StepThreadScheduling(const StepThreadScheduling&) = delete;
    StepThreadScheduling& operator=(const StepThreadScheduling&) = delete;

    bool realtime() const { return fifo_priority_ > 0; }

    void setRealtime(bool realtime) noexcept override;

  private:
    int fifo_priority_ = 0;
};

}  // namespace keldravost
