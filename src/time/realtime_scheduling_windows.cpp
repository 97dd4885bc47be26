#include <windows.h>

#include <mmsystem.h>  // after windows.h, which it needs

#include <ostream>

#include "time/realtime_scheduling.h"

namespace keldravost {

namespace {

// The system timer's finest period: waits and timers are rounded to it, 15.6 ms by default,
// longer than a whole step at the fastest delays.
constexpr UINT kTimerPeriodMilliseconds = 1;

}  // namespace

SchedulingLimits currentSchedulingLimits() {
    // Windows has no such limits: any program may raise its threads within its priority class.
    return {};
}

void tightenTimerSlack() {
    // Windows has no per-thread slack; the timer period is the whole system's, and
    // StepThreadScheduling holds it at its finest while a wind runs.
}

StepThreadScheduling::StepThreadScheduling(std::ostream& log) {
    timeBeginPeriod(kTimerPeriodMilliseconds);
    if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST) != 0) {
        fifo_priority_ = THREAD_PRIORITY_HIGHEST;
        log << "step timing: timer period 1 ms, thread priority highest\n";
    } else {
        log << "step timing: timer period 1 ms, normal thread priority\n";
    }
}

StepThreadScheduling::~StepThreadScheduling() {
    if (fifo_priority_ > 0) {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    }
    timeEndPeriod(kTimerPeriodMilliseconds);
}

void StepThreadScheduling::setRealtime(bool realtime) noexcept {
    if (fifo_priority_ == 0) {
        return;
    }
    SetThreadPriority(GetCurrentThread(), realtime ? fifo_priority_ : THREAD_PRIORITY_NORMAL);
}

}  // namespace keldravost
