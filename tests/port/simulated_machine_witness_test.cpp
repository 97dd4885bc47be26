// The simulated machine as an independent witness of the controller: whatever the controller
// counts, the machine counts from the coil bytes alone, and on a clean wind the two agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

#include "controller/controller.h"
#include "controller/recording_panel.h"
#include "port/simulated_machine.h"
#include "time/clock.h"

namespace keldravost {
namespace {

struct Targets {
    std::string name;
    std::int16_t mode;  // 0 Wave, 1 Hi-Torque
    std::int32_t slidesteps_per_wind;
    std::int16_t step_ratio;
    std::int32_t max_slidesteps;
    std::int32_t total_windings;
};

void PrintTo(const Targets& t, std::ostream* os) {
    *os << t.name;
}

struct Witnessed {
    std::int32_t revcount;
    std::int32_t slidecount;
    DecodedMotion since_homing;
};

// Runs the build command with keys at given yields; the loop ends at the first standstill after
// the last key. Motion is counted from the homing key on, as the controller's counters are.
Witnessed wind(const Targets& targets, const std::map<std::int64_t, char>& keys) {
    VirtualClock clock;
    SimulatedMachine machine;
    RecordingPanel panel;
    Controller ctl{machine, clock, panel};
    ctl.initialiseConstants();
    ctl.Option2_Click(targets.mode);
    ctl.PORTADDRESS = 0x378;
    ctl.SLIDESTEPS_PER_WIND = targets.slidesteps_per_wind;
    ctl.STEP_RATIO = targets.step_ratio;
    ctl.MAX_SLIDESTEPS = targets.max_slidesteps;
    ctl.TOTAL_WINDINGS = targets.total_windings;
    ctl.MILLISECOND_DELAY = 0;

    DecodedMotion at_homing;
    const std::int64_t last_key = keys.rbegin()->first;
    panel.on_yield = [&](std::int64_t n, YieldPoint point) {
        if (auto found = keys.find(n); found != keys.end()) {
            ctl.BUILD_BUTTON_KeyPress(found->second);
            if (found->second == 'H') {
                at_homing = machine.motion();
            }
        }
        if ((n > last_key && point == YieldPoint::LoopTurnBeganIdle) || n > 50'000'000) {
            ctl.requestStop();
        }
    };
    ctl.BUILD_BUTTON_Click();

    const DecodedMotion& now = machine.motion();
    return {
        ctl.REVCOUNT,
        ctl.SLIDECOUNT,
        {now.winder_steps - at_homing.winder_steps, now.carriage_steps - at_homing.carriage_steps,
         now.winder_skipped_phases - at_homing.winder_skipped_phases,
         now.carriage_skipped_phases - at_homing.carriage_skipped_phases,
         now.winder_reenergisings - at_homing.winder_reenergisings,
         now.carriage_reenergisings - at_homing.carriage_reenergisings}};
}

class PlainWind : public ::testing::TestWithParam<Targets> {};

TEST_P(PlainWind, DecodedMotionAgreesWithTheCountersWithoutASkip) {
    const Witnessed w = wind(GetParam(), {{1, 'H'}, {2, 'S'}});
    EXPECT_EQ(w.revcount, GetParam().total_windings);
    EXPECT_EQ(w.since_homing.winder_steps, std::int64_t{48} * w.revcount);
    EXPECT_EQ(w.since_homing.carriage_steps, w.slidecount);
    EXPECT_EQ(w.since_homing.winder_skipped_phases, 0);
    EXPECT_EQ(w.since_homing.carriage_skipped_phases, 0);
}

// Layers long enough and short enough to turn the carriage back mid-revolution, several times.
INSTANTIATE_TEST_SUITE_P(
    Coils, PlainWind,
    ::testing::Values(Targets{"wave_gauge32_two_layers", 0, 17, 2, 1496, 180},
                      Targets{"hi_torque_gauge32_two_layers", 1, 17, 2, 1496, 180},
                      Targets{"wave_thick_wire_short_layers", 0, 30, 1, 100, 25},
                      Targets{"wave_one_carriage_step_a_turn", 0, 1, 48, 7, 40},
                      Targets{"hi_torque_fine_wire", 1, 5, 9, 61, 70}),
    [](const ::testing::TestParamInfo<Targets>& param_info) { return param_info.param.name; });

const Targets kGauge32{"gauge32", 0, 17, 2, 1496, 3};

TEST(WitnessedJog, JogThenHomeThenWindAgrees) {
    // Three jog steps forward, pause, home, wind: the carriage comes back on one step past where
    // the jog left it.
    const Witnessed w = wind(kGauge32, {{1, 'R'}, {7, 'P'}, {8, 'H'}, {9, 'S'}});
    EXPECT_EQ(w.since_homing.winder_steps, 48 * 3);
    EXPECT_EQ(w.since_homing.carriage_steps, w.slidecount);
    EXPECT_EQ(w.since_homing.carriage_skipped_phases, 0);
    EXPECT_EQ(w.since_homing.carriage_reenergisings, 1);
}

TEST(WitnessedJog, LeftAfterRightSkipsAPhase) {
    // Two jog steps forward leave the carriage at phase 2; "L" restarts the phase count at 1, so
    // the first step back energises phase 4, two steps away.
    VirtualClock clock;
    SimulatedMachine machine;
    RecordingPanel panel;
    Controller ctl{machine, clock, panel};
    ctl.initialiseConstants();
    ctl.Option2_Click(0);
    std::int64_t skipped_before_left = -1;
    panel.on_yield = [&](std::int64_t n, YieldPoint) {
        if (n == 1) {
            ctl.BUILD_BUTTON_KeyPress('R');
        }
        if (n == 6) {
            skipped_before_left = machine.motion().carriage_skipped_phases;
            ctl.BUILD_BUTTON_KeyPress('L');
        }
        if (n == 9) {
            ctl.requestStop();
        }
    };
    ctl.BUILD_BUTTON_Click();
    EXPECT_EQ(skipped_before_left, 0);
    EXPECT_EQ(machine.motion().carriage_skipped_phases, 1);
}

}  // namespace
}  // namespace keldravost
