// The machine's clock: a wait ends at or after its deadline, an interrupt ends it at once from
// another thread, the wake margin settles on the lateness it is shown, and a real-time waiter is
// handed back to ordinary scheduling while it cannot sleep.
#include "time/real_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace keldravost {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(WakeMargin, StaysWithinItsBoundsWhateverItSees) {
    struct Case {
        const char* what;
        ClockTime oversleep;
        ClockTime settles_at;
    };
    const Case cases[] = {
        {"always early", microseconds(-50), WakeMargin::kMinimum},
        {"never late", ClockTime(0), WakeMargin::kMinimum},
        {"always seconds late", std::chrono::seconds(3), WakeMargin::kMaximum},
    };
    for (const Case& c : cases) {
        WakeMargin margin;
        for (int i = 0; i < 100000; ++i) {
            margin.observe(c.oversleep);
            ASSERT_GE(margin.value(), WakeMargin::kMinimum) << c.what;
            ASSERT_LE(margin.value(), WakeMargin::kMaximum) << c.what;
        }
        EXPECT_EQ(margin.value(), c.settles_at) << c.what;
    }
}

// Wake-ups late by anything from 0 to 400 µs, evenly: the margin must end up where about the
// aimed share of them overshoot it, neither spinning for the worst nor missing one in ten.
TEST(WakeMargin, SettlesWhereTheAimedShareOfWakeUpsOvershoot) {
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> lateness_us(0, 400);
    WakeMargin margin;
    const int settle = 50000;
    const int counted = 200000;
    int overshoots = 0;
    for (int i = 0; i < settle + counted; ++i) {
        const ClockTime oversleep = microseconds(lateness_us(random));
        if (i >= settle && oversleep > margin.value()) {
            ++overshoots;
        }
        margin.observe(oversleep);
    }
    const double share = static_cast<double>(overshoots) / counted;
    const double aimed = WakeMargin::kTargetMissesPerThousand / 1000.0;
    EXPECT_GT(share, aimed / 3);
    EXPECT_LT(share, aimed * 3);
    EXPECT_GT(margin.value(), microseconds(350));
    EXPECT_LT(margin.value(), microseconds(500));
}

TEST(WakeMargin, ALateBurstRaisesItWithinAFewWakeUps) {
    WakeMargin margin;
    for (int i = 0; i < 100000; ++i) {
        margin.observe(microseconds(5));
    }
    ASSERT_EQ(margin.value(), WakeMargin::kMinimum);
    int wake_ups = 0;
    while (margin.value() < microseconds(300) && wake_ups < 1000) {
        margin.observe(microseconds(300));
        ++wake_ups;
    }
    EXPECT_LT(wake_ups, 40) << "a machine that got busy must not stay late for long";
}

TEST(RealClock, AWaitEndsAtOrAfterItsDeadline) {
    RealClock clock;
    for (const ClockTime ahead : {ClockTime(-milliseconds(5)), ClockTime(0),
                                  ClockTime(microseconds(50)), ClockTime(milliseconds(3))}) {
        const ClockTime deadline = clock.now() + ahead;
        EXPECT_TRUE(clock.sleepUntil(deadline));
        EXPECT_GE(clock.now(), deadline) << "asked " << ahead.count() << " ns ahead";
    }
}

TEST(RealClock, InterruptEndsAWaitInProgressAndEveryLaterOne) {
    RealClock clock;
    std::thread closer([&clock] {
        std::this_thread::sleep_for(milliseconds(20));
        clock.interrupt();
    });
    // An hour away: only the interrupt can end it before the test's own timeout.
    EXPECT_FALSE(clock.sleepUntil(clock.now() + std::chrono::hours(1)));
    closer.join();
    EXPECT_FALSE(clock.sleepUntil(clock.now() - milliseconds(1)));
    EXPECT_FALSE(clock.sleepUntil(clock.now() + milliseconds(1)));
}

TEST(RealClock, InterruptEndsWaitsThatAreSpunWhole) {
    RealClock clock;
    std::thread closer([&clock] {
        std::this_thread::sleep_for(milliseconds(5));
        clock.interrupt();
    });
    // Well within the margin, so each wait is spun from start to end.
    bool ended = true;
    for (int i = 0; i < 10000000 && ended; ++i) {
        ended = clock.sleepUntil(clock.now() + microseconds(10));
    }
    closer.join();
    EXPECT_FALSE(ended);
}

class PriorityLog final : public WaitingThreadPriority {
  public:
    void setRealtime(bool realtime) noexcept override { changes.push_back(realtime); }
    std::vector<bool> changes;
};

class RealtimeHandOff : public ::testing::Test {
  protected:
    void SetUp() override { clock.setWaitingThreadPriority(&priority); }
    void TearDown() override { clock.setWaitingThreadPriority(nullptr); }

    // Runs longer than the budget without the clock seeing a sleep, then waits for nothing.
    void stepWithNothingToSleep(int steps) {
        std::this_thread::sleep_for(RealClock::kRealtimeRunBudget + milliseconds(2));
        for (int i = 0; i < steps; ++i) {
            ASSERT_TRUE(clock.sleepUntil(clock.now()));
        }
    }
    void stepWithASleep() { ASSERT_TRUE(clock.sleepUntil(clock.now() + milliseconds(3))); }

    RealClock clock;
    PriorityLog priority;
};

TEST_F(RealtimeHandOff, AWaiterThatSleepsKeepsItsPriorityUntouched) {
    for (int i = 0; i < 5; ++i) {
        stepWithASleep();
    }
    EXPECT_TRUE(priority.changes.empty());
}

TEST_F(RealtimeHandOff, StepsWithNothingToSleepDropItOnceAndASleepBringsItBack) {
    stepWithNothingToSleep(100);
    EXPECT_EQ(priority.changes, std::vector<bool>{false});
    stepWithASleep();
    stepWithASleep();
    EXPECT_EQ(priority.changes, (std::vector<bool>{false, true}));
    stepWithNothingToSleep(3);
    EXPECT_EQ(priority.changes, (std::vector<bool>{false, true, false}));
}

TEST_F(RealtimeHandOff, ShortStretchesWithoutASleepKeepIt) {
    stepWithASleep();
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(clock.sleepUntil(clock.now()));
    }
    // 100 waits of nothing right after a sleep take far less than the budget.
    EXPECT_TRUE(priority.changes.empty());
}

TEST(RealClock, WithoutAPriorityObjectNothingIsHandedOff) {
    RealClock clock;
    std::this_thread::sleep_for(RealClock::kRealtimeRunBudget + milliseconds(2));
    EXPECT_TRUE(clock.sleepUntil(clock.now()));  // must not reach a priority object
}

}  // namespace
}  // namespace keldravost
