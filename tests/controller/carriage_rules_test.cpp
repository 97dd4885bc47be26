// The carriage's place, way and phase that the rules give after a number of revolutions, held
// against the stepping loop itself winding coils of several shapes: what a journal's record is
// checked against must be exactly where the loop puts the carriage.
#include "controller/carriage_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "winding_fixture.h"

namespace keldravost {
namespace {

struct CoilShape {
    const char* name;
    std::int32_t slidesteps_per_wind;
    std::int16_t step_ratio;
    std::int32_t max_slidesteps;
    std::int32_t total_windings;
    int jog_yields;  // yields of an "R" jog before homing, which leave the phase anywhere
};

class CarriageRulesAgainstTheLoop : public WindingFixture,
                                    public ::testing::WithParamInterface<CoilShape> {};

TEST_P(CarriageRulesAgainstTheLoop, GiveWhereTheLoopPutsTheCarriageAfterEveryTurn) {
    const CoilShape& shape = GetParam();
    setTargets(shape.slidesteps_per_wind, shape.step_ratio, shape.max_slidesteps,
               shape.total_windings, 1);
    WindingTargets targets;
    targets.SLIDESTEPS_PER_WIND = shape.slidesteps_per_wind;
    targets.STEP_RATIO = shape.step_ratio;
    targets.MAX_SLIDESTEPS = shape.max_slidesteps;
    targets.TOTAL_WINDINGS = shape.total_windings;
    const std::int64_t per_turn = carriageStepsPerRevolution(targets);

    std::map<std::int64_t, std::function<void()>> actions;
    std::int64_t at = 1;
    if (shape.jog_yields > 0) {
        actions[at] = key('R');
        at += shape.jog_yields;
    }
    actions[at] = key('H');
    std::int16_t phase_at_home = -1;
    actions[at + 1] = [this, &phase_at_home] {
        phase_at_home = ctl.CARRIAGE_LOOPSTEP;
        ctl.BUILD_BUTTON_KeyPress('S');
    };
    int turns_checked = 0;
    std::string first_mismatch;
    build(actions, 1'000'000, [&](std::int64_t, YieldPoint point) {
        if (point == YieldPoint::LoopTurn && ctl.COMMAND_STATE == CommandState::STARTWIND &&
            first_mismatch.empty()) {
            const CarriagePlace expected = carriageAfterSteps(
                shape.max_slidesteps, ctl.REVCOUNT * per_turn, CarriageState::FORWARD);
            const std::int16_t phase =
                carriagePhaseAt(phase_at_home, CarriageState::FORWARD, ctl.SLIDECOUNT);
            if (expected != CarriagePlace{ctl.SLIDECOUNT, ctl.CARRIAGE_STATE} ||
                phase != ctl.CARRIAGE_LOOPSTEP) {
                first_mismatch = "turn " + std::to_string(ctl.REVCOUNT) + ": loop at " +
                                 std::to_string(ctl.SLIDECOUNT) + " phase " +
                                 std::to_string(ctl.CARRIAGE_LOOPSTEP) + ", rules at " +
                                 std::to_string(expected.SLIDECOUNT) + " phase " +
                                 std::to_string(phase);
            }
            turns_checked += ctl.REVCOUNT > 0 ? 1 : 0;  // a jog may end in a turn of its own
        }
        return ctl.COMMAND_STATE == CommandState::GETSTART && ctl.REVCOUNT > 0;
    });
    EXPECT_EQ(first_mismatch, "");
    EXPECT_EQ(turns_checked, shape.total_windings - 1) << "every turn but the last, which ends it";
}

INSTANTIATE_TEST_SUITE_P(Shapes, CarriageRulesAgainstTheLoop,
                         ::testing::Values(CoilShape{"DefaultCoilThreeLayers", 17, 2, 1496, 264, 0},
                                           CoilShape{"ShortLayersManyTurnBacks", 17, 2, 40, 60, 0},
                                           CoilShape{"EveryWinderStepAChance", 30, 0, 100, 40, 0},
                                           CoilShape{"FewerChancesThanSteps", 20, 5, 70, 40, 0},
                                           CoilShape{"JoggedBeforeHoming", 17, 2, 153, 36, 5},
                                           CoilShape{"JoggedLongerBeforeHoming", 17, 2, 153, 36,
                                                     8}),
                         [](const ::testing::TestParamInfo<CoilShape>& param_info) {
                             return std::string(param_info.param.name);
                         });

// The fewest steps to each place, when "S" may send the carriage forward from anywhere on its
// way back: out and back needs the whole layer twice; forward from home, just the distance.
TEST(CarriageRules, FewestStepsFollowTheLayerOutAndBack) {
    constexpr std::int32_t kMax = 10;
    const struct {
        CarriagePlace place;
        CarriageState first_way;
        std::int64_t fewest;
    } cases[] = {
        {{0, CarriageState::FORWARD}, CarriageState::FORWARD, 0},
        {{7, CarriageState::FORWARD}, CarriageState::FORWARD, 7},
        {{11, CarriageState::BACKWARD}, CarriageState::FORWARD, 11},  // one past the end, turned
        {{4, CarriageState::BACKWARD}, CarriageState::FORWARD, 18},
        {{4, CarriageState::FORWARD}, CarriageState::FORWARD, 4},
        {{-1, CarriageState::FORWARD}, CarriageState::FORWARD, 23},  // one before home, turned
        {{0, CarriageState::BACKWARD}, CarriageState::BACKWARD, 0},
        {{-1, CarriageState::FORWARD}, CarriageState::BACKWARD, 1},
        {{5, CarriageState::FORWARD}, CarriageState::BACKWARD, 5},   // "S" at home, then out
        {{12, CarriageState::FORWARD}, CarriageState::FORWARD, -1},  // beyond the layer
        {{3, CarriageState::PAUSE}, CarriageState::FORWARD, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.place.SLIDECOUNT));
        EXPECT_EQ(fewestCarriageStepsTo(kMax, c.place, c.first_way), c.fewest);
    }
}

}  // namespace
}  // namespace keldravost
