#include "time/realtime_scheduling.h"

#include <algorithm>

namespace keldravost {

namespace {

// High enough to come before every ordinary thread, low enough to leave the rest of the
// real-time range to the system's own.
constexpr int kModestFifoPriority = 10;

}  // namespace

StepTimingPlan planStepTiming(const SchedulingLimits& limits, int highest_fifo_priority) {
    StepTimingPlan plan;
    if (limits.realtime_priority > 0 && highest_fifo_priority > 0) {
        const std::uint64_t allowed =
            std::min<std::uint64_t>(limits.realtime_priority, kModestFifoPriority);
        plan.fifo_priority = static_cast<int>(
            std::min<std::uint64_t>(allowed, static_cast<std::uint64_t>(highest_fifo_priority)));
    }
    plan.lock_memory = limits.locked_memory_bytes == SchedulingLimits::kUnlimited;
    return plan;
}

std::string stepTimingLine(int fifo_priority) {
    if (fifo_priority > 0) {
        return "step timing: SCHED_FIFO priority " + std::to_string(fifo_priority);
    }
    return "step timing: normal scheduling (raise rtprio in /etc/security/limits.conf for "
           "steadier steps)";
}

}  // namespace keldravost
