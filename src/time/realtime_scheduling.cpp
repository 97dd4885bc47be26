#include "time/realtime_scheduling.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <ostream>

namespace keldravost {

namespace {

// High enough to come before every ordinary thread, low enough to leave the rest of the
// real-time range to the system's own.
constexpr int kModestFifoPriority = 10;

std::uint64_t softLimit(int resource) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0) {
        return 0;
    }
    if (limit.rlim_cur == RLIM_INFINITY) {
        return SchedulingLimits::kUnlimited;
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

bool setThisThread(int policy, int priority) {
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), policy, &param) == 0;
}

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

SchedulingLimits currentSchedulingLimits() {
    SchedulingLimits limits;
    limits.realtime_priority = softLimit(RLIMIT_RTPRIO);
    limits.locked_memory_bytes = softLimit(RLIMIT_MEMLOCK);
    return limits;
}

void tightenTimerSlack() {
    // The kernel lets a sleeping thread's timer fire up to 50 µs late by default, to group
    // wake-ups; one microsecond keeps the sleep part of a wait close to where it was asked.
    constexpr unsigned long kTimerSlackNanoseconds = 1000;
    prctl(PR_SET_TIMERSLACK, kTimerSlackNanoseconds, 0UL, 0UL, 0UL);
}

StepThreadScheduling::StepThreadScheduling(std::ostream& log) {
    tightenTimerSlack();
    const StepTimingPlan plan =
        planStepTiming(currentSchedulingLimits(), sched_get_priority_max(SCHED_FIFO));
    // The limits may allow what the system still refuses (a container without the capability):
    // then the thread stays as it was, and says so.
    if (plan.fifo_priority > 0 && setThisThread(SCHED_FIFO, plan.fifo_priority)) {
        fifo_priority_ = plan.fifo_priority;
    }
    log << stepTimingLine(fifo_priority_) << '\n';
    if (plan.lock_memory && mlockall(MCL_CURRENT | MCL_FUTURE) == 0) {
        log << "step timing: memory locked\n";
    }
}

void StepThreadScheduling::setRealtime(bool realtime) noexcept {
    if (fifo_priority_ == 0) {
        return;
    }
    if (realtime) {
        setThisThread(SCHED_FIFO, fifo_priority_);
    } else {
        setThisThread(SCHED_OTHER, 0);
    }
}

}  // namespace keldravost
