#include "time/realtime_scheduling.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <ostream>

namespace keldravost {

namespace {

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

StepThreadScheduling::~StepThreadScheduling() = default;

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
