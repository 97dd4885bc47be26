// The step box's queue and timeline as the host keeps them: counts that wrap as the box's do,
// the coils a halt dropped, and a timeline that never runs back.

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

}  // namespace
}  // namespace keldravost
