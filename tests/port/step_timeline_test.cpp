// The step box's queue and timeline as the host keeps them: counts that wrap as the box's do,
// the coils a halt dropped, a timeline that never runs back, and what the box's reports prove.

#include "port/box/step_timeline.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>

namespace keldravost {
namespace {

using namespace std::chrono_literals;

constexpr int kCountModulus = 4096;

TEST(StepTimeline, CountsUnplayedStepsAcrossTheWrapOfTheBoxsCounts) {
    StepTimeline timeline;
    timeline.restart();
    const ClockTime start = timeline.lastDue();
    // Up to just short of the wrap, every step played as it goes.
    for (int i = 0; i < kCountModulus - 3; ++i) {
        timeline.sent(0x11, start + i * 1ms);
        timeline.played(static_cast<std::uint16_t>((i + 1) % kCountModulus));
    }
    ASSERT_EQ(timeline.unplayed(), 0);
    // Ten more, across the wrap, of which the box has played four (its count now 1).
    for (std::uint8_t coils = 1; coils <= 10; ++coils) {
        timeline.sent(coils, start + (kCountModulus + coils) * 1ms);
    }
    EXPECT_EQ(timeline.unplayed(), 10);
    timeline.played(1);
    EXPECT_EQ(timeline.unplayed(), 6);
    EXPECT_EQ(timeline.playedDue(), start + (kCountModulus + 4) * 1ms);

    std::array<std::uint8_t, StepTimeline::kCapacity> dropped{};
    ASSERT_EQ(timeline.unplayedCoils(dropped), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(dropped[static_cast<std::size_t>(i)], 5 + i) << "oldest first, at " << i;
    }
}

// Nothing reads the link while the machine stands idle, so the report of the last step before
// a wait may come long after that step: the timeline must not fall back to it.
TEST(StepTimeline, AReportReadLateOfAQueuePlayedOutLeavesTheTimelineWhereItStood) {
    StepTimeline timeline;
    timeline.restart();
    timeline.sent(0x11, timeline.lastDue() - 10s);
    const ClockTime before = timeline.boxNow();
    timeline.played(1);
    EXPECT_GE(timeline.boxNow(), before);
}

TEST(StepTimeline, ARestartNeverRunsTheTimelineBack) {
    StepTimeline timeline;
    timeline.restart();
    const ClockTime queued_until = timeline.lastDue() + 1h;
    timeline.sent(0x11, queued_until);
    timeline.restart();
    EXPECT_GE(timeline.loopNow(), queued_until);
    EXPECT_GE(timeline.boxNow(), queued_until);

    const ClockTime waited_until = queued_until + 1h;
    timeline.waitEndedAt(waited_until);
    timeline.restart();
    EXPECT_GE(timeline.loopNow(), waited_until);
}

// Ten steps 10 ms apart on a timeline that runs with the steady clock, each sent 20 ms ahead of
// its time; then one report. A report proves where the box stands only one way: a step it has
// played is behind it when the report comes, and the step a status reply shows still at the
// head of its queue was ahead of it when the last step it had taken went out. What a report does
// not prove leaves the timeline where the steady clock has it.
TEST(StepTimeline, AReportMovesTheTimelineOnlyAsFarAsItProves) {
    constexpr ClockTime kStart = ClockTime(1000s);
    struct Report {
        const char* name;
        bool status;  // a status reply (played, queued), or a report of the steps played
        std::uint16_t played;
        int queued;
        std::chrono::milliseconds came;  // when it came, after the first step's time
        std::chrono::milliseconds box_ahead;
    };
    const Report reports[] = {
        {"played before the steady clock had it there: a box a little fast", false, 3, 0, 15ms,
         5ms},
        {"played, and reported late: says nothing", false, 3, 0, 60ms, 0ms},
        {"played long before the report: says nothing", false, 1, 0, 95ms, 0ms},
        // Step 3 (due at 30 ms) not played yet when step 7 went out (at 50 ms): 20 ms behind.
        {"a head still queued after its time: a box a little slow", true, 3, 5, 60ms, -20ms},
        {"a head still queued, due after the last one taken went out", true, 3, 2, 35ms, 0ms},
        {"nothing queued: says nothing of where it stands", true, 3, 0, 60ms, 0ms},
        {"more queued than was sent since (a reply of before): says nothing", true, 3, 9, 60ms,
         0ms},
    };
    for (const Report& report : reports) {
        SCOPED_TRACE(report.name);
        StepTimeline timeline;
        timeline.restart();
        timeline.startedAt(kStart, kStart);
        for (int k = 0; k < 10; ++k) {
            timeline.sent(0x11, kStart + k * 10ms, kStart + k * 10ms - 20ms);
        }
        const ClockTime came = kStart + report.came;
        if (report.status) {
            timeline.stillQueued(report.played, report.queued, came);
        } else {
            timeline.played(report.played, came);
        }
        EXPECT_EQ(timeline.boxAt(came) - came, report.box_ahead);
        EXPECT_EQ(timeline.unplayed(), 10 - report.played);
    }
}

// Only the first step after a hello starts the box's timeline afresh; a start step puts it where
// the box plays that step, and a step that comes too late moves the steps after it on.
TEST(StepTimeline, AStartStepSetsTheTimelineAndALateStepMovesItOn) {
    constexpr ClockTime kStart = ClockTime(1000s);
    StepTimeline timeline;
    timeline.restart();
    EXPECT_TRUE(timeline.startsAfresh());
    timeline.startedAt(kStart + 20ms, kStart + 21ms);  // a millisecond on the way
    timeline.sent(0x11, kStart + 20ms, kStart);
    EXPECT_FALSE(timeline.startsAfresh());
    EXPECT_EQ(timeline.boxAt(kStart + 21ms), kStart + 20ms);
    timeline.fellBehind(3ms);
    EXPECT_EQ(timeline.boxAt(kStart + 24ms), kStart + 20ms);
    timeline.restart();
    EXPECT_TRUE(timeline.startsAfresh());
}

}  // namespace
}  // namespace keldravost
