// What the stepping thread gets from the user's limits, the line that says so, and which clock
// gives it to the thread that waits on it.
#include "time/realtime_scheduling.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <memory>
#include <sstream>
#include <thread>

#include "time/clock.h"
#include "time/real_clock.h"

namespace keldravost {
namespace {

constexpr std::uint64_t kUnlimited = SchedulingLimits::kUnlimited;

TEST(PlanStepTiming, RealtimePriorityIsModestAndWithinTheLimit) {
    struct Case {
        std::uint64_t rtprio_limit;
        int highest_fifo_priority;
        int expected;
    };
    const Case cases[] = {
        {0, 99, 0},            // the usual desktop: no real-time priority at all
        {1, 99, 1},            // the least the limit allows
        {5, 99, 5},            //
        {95, 99, 10},          // an audio group: modest, not the top of the range
        {kUnlimited, 99, 10},  //
        {50, 5, 5},            // a system whose range ends lower
        {50, -1, 0},           // SCHED_FIFO unknown
    };
    for (const Case& c : cases) {
        const StepTimingPlan plan = planStepTiming({c.rtprio_limit, 0}, c.highest_fifo_priority);
        EXPECT_EQ(plan.fifo_priority, c.expected)
            << "limit " << c.rtprio_limit << ", highest " << c.highest_fifo_priority;
    }
}

TEST(PlanStepTiming, MemoryIsLockedOnlyWithoutALimit) {
    struct Case {
        std::uint64_t memlock_limit;
        bool expected;
    };
    // With MCL_FUTURE a limit, however large, turns a later allocation into a failure.
    const Case cases[] = {{0, false}, {64 * 1024, false}, {8ULL << 30, false}, {kUnlimited, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(planStepTiming({10, c.memlock_limit}, 99).lock_memory, c.expected)
            << c.memlock_limit;
    }
}

TEST(StepTimingLine, SaysWhichSchedulingRunsAndHowToGetTheBetterOne) {
    EXPECT_EQ(stepTimingLine(7), "step timing: SCHED_FIFO priority 7");
    EXPECT_EQ(stepTimingLine(0),
              "step timing: normal scheduling (raise rtprio in /etc/security/limits.conf for "
              "steadier steps)");
}

// On a thread of its own, so the test program's threads keep their scheduling.
TEST(StepThreadScheduling, TheThreadRunsWhatTheLineSays) {
    std::string said;
    bool realtime = false;
    int policy_set = -1;
    int policy_after_drop = -1;
    std::thread stepper([&] {
        std::ostringstream log;
        StepThreadScheduling scheduling(log);
        said = log.str();
        realtime = scheduling.realtime();
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policy_set, &param);
        scheduling.setRealtime(false);
        pthread_getschedparam(pthread_self(), &policy_after_drop, &param);
    });
    stepper.join();
    EXPECT_EQ(said.substr(0, said.find('\n')),
              stepTimingLine(realtime ? planStepTiming(currentSchedulingLimits(),
                                                       sched_get_priority_max(SCHED_FIFO))
                                            .fifo_priority
                                      : 0));
    EXPECT_EQ(policy_set, realtime ? SCHED_FIFO : SCHED_OTHER);
    EXPECT_EQ(policy_after_drop, SCHED_OTHER);
}

// The engine hands its thread to whichever clock it was given: the machine's clock sets it up
// for steady steps and says so, a virtual clock leaves it alone.
TEST(ClockAdoptingItsWaitingThread, OnlyTheMachinesClockSetsUpStepTiming) {
    const std::string line =
        stepTimingLine(planStepTiming(currentSchedulingLimits(), sched_get_priority_max(SCHED_FIFO))
                           .fifo_priority);
    struct Case {
        const char* what;
        std::unique_ptr<Clock> clock;
        std::string first_line;
    };
    Case cases[] = {
        {"machine's clock", std::make_unique<RealClock>(), line},
        {"virtual clock", std::make_unique<VirtualClock>(), ""},
    };
    for (Case& c : cases) {
        std::string said;
        std::thread stepper([&] {
            std::ostringstream log;
            c.clock->adoptWaitingThread(log);
            c.clock->sleepUntil(c.clock->now());
            c.clock->releaseWaitingThread();
            said = log.str();
        });
        stepper.join();
        EXPECT_EQ(said.substr(0, said.find('\n')), c.first_line) << c.what;
    }
}

}  // namespace
}  // namespace keldravost
