// The wind-time estimate against the stepping loop itself: a plain home-and-start wind in
// virtual time, whose waits the loop sums exactly.
#include <gtest/gtest.h>

#include <ostream>

#include "calculator/wind_estimate.h"
#include "controller/controller.h"
#include "port/no_machine_port.h"
#include "recording_panel.h"

namespace keldravost {
namespace {

// Runs the real controller through a whole wind and returns the milliseconds it waited. The
// targets need a turn count above 0: with none the loop winds on, no later turn begins idle, and
// the call would not return.
std::int64_t windInVirtualTime(const WindingTargets& t) {
    VirtualClock clock;
    NoMachinePort port;
    RecordingPanel panel;
    Controller ctl(port, clock, panel);
    ctl.initialiseConstants();
    ctl.Option2_Click(0);
    ctl.SLIDESTEPS_PER_WIND = t.SLIDESTEPS_PER_WIND;
    ctl.STEP_RATIO = t.STEP_RATIO;
    ctl.MAX_SLIDESTEPS = t.MAX_SLIDESTEPS;
    ctl.TOTAL_WINDINGS = t.TOTAL_WINDINGS;
    ctl.MILLISECOND_DELAY = t.MILLISECOND_DELAY;
    panel.on_yield = [&](std::int64_t n, YieldPoint point) {
        panel.yields.clear();  // a long wind must not fill the recorder
        if (n == 1) {
            ctl.BUILD_BUTTON_KeyPress('H');
        } else if (n == 2) {
            ctl.BUILD_BUTTON_KeyPress('S');
        } else if (point == YieldPoint::LoopTurnBeganIdle) {
            // The first two yields also come from idle turns, so their key presses must be tested
            // before this branch. The next idle turn is the one after the last revolution.
            ctl.requestStop();
        }
    };
    // The recorder keeps its yield count in the vector it clears; count here instead.
    std::int64_t yields = 0;
    // This must be a copy taken before the next line replaces on_yield; calling panel.on_yield
    // from the wrapper would recurse without end. The wrapper holds it and the counter by
    // reference, which is enough because the loop ends inside BUILD_BUTTON_Click.
    auto inner = panel.on_yield;
    panel.on_yield = [&](std::int64_t, YieldPoint point) { inner(++yields, point); };
    ctl.BUILD_BUTTON_Click();
    return ctl.totalWaitMilliseconds();
}

struct Targets {
    // Also becomes the test's name suffix, so it must be unique and use just letters, digits and
    // underscores.
    const char* label;
    WindingTargets targets;  // SLIDESTEPS_PER_WIND, STEP_RATIO, MAX_SLIDESTEPS, TOTAL, delay
};

// Lets GoogleTest name a failing case by its label instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const Targets& t) {
    return out << t.label;
}

class WindEstimateTest : public ::testing::TestWithParam<Targets> {};

TEST_P(WindEstimateTest, EqualsTheSumOfTheLoopsWaits) {
    const WindingTargets& t = GetParam().targets;
    // Exact equality, with no tolerance: one_turn must give 3649 ms for the 28 ramped waits plus
    // 20 x 3 ms, 3709 in all.
    EXPECT_EQ(estimateWindMilliseconds(t), windInVirtualTime(t));
}

// Short layers restart the ramp before it has run out: with a limit of 3 the carriage turns at 4
// and at -1, 5 carriage steps or about 10 winder steps apart, against 28 ramped waits.
INSTANTIATE_TEST_SUITE_P(Coils, WindEstimateTest,
                         ::testing::Values(Targets{"default_coil", {17, 2, 1496, 1760, 3}},
                                           Targets{"gauge_30", {15, 3, 1500, 1800, 3}},
                                           Targets{"gauge_40", {5, 9, 1610, 3220, 2}},
                                           Targets{"gauge_20_every_step", {49, 0, 1519, 93, 3}},
                                           Targets{"one_turn", {17, 2, 1496, 1, 3}},
                                           Targets{"reversal_mid_ramp", {17, 2, 20, 30, 5}},
                                           Targets{"layer_shorter_than_a_turn", {17, 2, 3, 700, 4}},
                                           Targets{"layer_of_one_step", {17, 2, 0, 500, 3}},
                                           Targets{"negative_layer", {17, 2, -4, 50, 3}},
                                           Targets{"one_step_a_turn", {1, 48, 7, 400, 3}},
                                           Targets{"many_layers", {11, 4, 11, 20000, 1}},
                                           Targets{"no_carriage", {0, 2, 1496, 40, 3}},
                                           Targets{"zero_delay", {17, 2, 1496, 200, 0}},
                                           Targets{"negative_delay", {17, 2, 20, 200, -3}},
                                           Targets{"long_delay", {17, 2, 40, 20, 30000}}),
                         [](const auto& test_case) { return std::string(test_case.param.label); });

}  // namespace
}  // namespace keldravost
