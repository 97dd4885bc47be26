// A headless wind played from a key script: when each key is handled, when the run ends, and
// what it reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "controller/controller.h"
#include "engine/scripted_wind.h"
#include "support/entries_with.h"
#include "support/recording_port.h"

namespace keldravost {
namespace {

// 22 turns a layer, 2 layers: 44 revolutions of 49 yields each, no waits.
const CoilEntries kSmallCoil =
    entriesWith({{Entry::LENGTH, "0.25"}, {Entry::WINDINGS, "44"}, {Entry::DELAY, "0"}});

// Remembers the command state each yield found, before that yield's key.
class StateLog final : public WindObserver {
  public:
    std::vector<CommandState> seen;
    ClockTime built_at{-1};
    void beforeBuild(Controller&, ClockTime now) override { built_at = now; }
    void atYield(const Controller& c, std::int64_t) override { seen.push_back(c.COMMAND_STATE); }
};

class ScriptedWindTest : public ::testing::Test {
  protected:
    VirtualClock clock;
    RecordingPort port{clock};
    StateLog log;

    ScriptedWindOutcome run(const char* keys, CoilEntries entries = kSmallCoil,
                            std::int64_t max_yields = kDefaultMaxYields) {
        ScriptedWindSetup setup;
        setup.entries = std::move(entries);
        setup.keys = parseKeyScript(keys).keys;
        setup.max_yields = max_yields;
        return runScriptedWind(port, clock, setup, &log);
    }
};

TEST_F(ScriptedWindTest, HomeAndStartWindsTheWholeCoilAndSwitchesTheCoilsOff) {
    const ScriptedWindOutcome out = run("H S");
    ASSERT_TRUE(out.wound()) << out.not_wound;
    EXPECT_EQ(out.end, WindEnd::StoodStill);
    EXPECT_EQ(out.REVCOUNT, 44);
    // 748 carriage steps: 375 out to one past the layer's 374, then 373 back.
    EXPECT_EQ(out.SLIDECOUNT, 2);
    // The last revolution's turn did not begin idle; the next one switches the coils off and
    // its yield ends the run: one more 0 and one more yield before the last 0.
    EXPECT_EQ(out.yields, 2 + 44 * 49 + 1);
    EXPECT_EQ(out.writes, 3 + 44 * 48 + 1 + 1);
    EXPECT_EQ(static_cast<std::int64_t>(port.writes().size()), out.writes);
    EXPECT_EQ(port.writes().back().value, 0);
    EXPECT_EQ(port.writes().back().address, 0x378);
    EXPECT_EQ(out.status, R"(JOG TO HOME WITH "L" AND "R" KEYS, "P" FOR PAUSE, THEN HIT "H")");
    EXPECT_EQ(log.built_at, ClockTime{0});
}

TEST_F(ScriptedWindTest, EachKeyWaitsItsCountOfYieldsAfterThePreviousOne) {
    run("H:3 S");
    // "H" at yield 1, "S" at yield 1 + 1 + 3 = 5: yield 6 is the first to find winding.
    ASSERT_GE(log.seen.size(), 6U);
    EXPECT_EQ(log.seen[0], CommandState::GETSTART);
    for (std::size_t y = 1; y < 5; ++y) {
        EXPECT_EQ(log.seen[y], CommandState::INITHOME) << "yield " << y + 1;
    }
    EXPECT_EQ(log.seen[5], CommandState::STARTWIND);
}

TEST_F(ScriptedWindTest, EndsAtTheFirstStandstillAfterTheLastKeysYields) {
    const struct {
        const char* keys;
        std::int64_t yields;
        std::int32_t revcount;
    } cases[] = {
        {"", 1, 0},                    // armed and idle at once
        {"T", 2, 0},                   // the yield of "T" itself does not end the run
        {"T:4", 6, 0},                 // nor do its four yields
        {"T H S", 4, 0},               // after "T" the build button is off: the keys do not arrive
        {"R:5 P", 9, 0},               // three jog steps, "P" at yield 7, then the paused carriage
        {"H S:100 P", 3 + 3 * 49, 3},  // the revolution "P" cut short is counted; then 0
    };
    for (const auto& c : cases) {
        port.writes().clear();
        clock = VirtualClock{};  // the last run's shut-down interrupted it
        const ScriptedWindOutcome out = run(c.keys);
        EXPECT_EQ(out.end, WindEnd::StoodStill) << c.keys;
        EXPECT_EQ(out.yields, c.yields) << c.keys;
        EXPECT_EQ(out.REVCOUNT, c.revcount) << c.keys;
    }
}

TEST_F(ScriptedWindTest, MaxYieldsCutsALongWindShort) {
    const ScriptedWindOutcome out = run("H S", kSmallCoil, 100);
    EXPECT_EQ(out.end, WindEnd::MaxYields);
    EXPECT_EQ(out.yields, 100);
    EXPECT_EQ(port.writes().back().value, 0);
}

TEST_F(ScriptedWindTest, SecondBuildMidRevolutionRearmsWithoutCountingIt) {
    const ScriptedWindOutcome out = run("H S:10 BUILD");
    EXPECT_EQ(out.REVCOUNT, 0);
    EXPECT_EQ(out.end, WindEnd::StoodStill);
    EXPECT_EQ(out.yields, 13 + 1);
}

TEST_F(ScriptedWindTest, MotorModeWordsSwitchThePhaseTable) {
    run("H S:1 HITORQUE");  // Hi-Torque from the carriage's yield of the second winder step
    ASSERT_GT(port.writes().size(), 5U);
    EXPECT_EQ(port.writes()[3].value, 0x11);
    EXPECT_EQ(port.writes()[4].value, 0x12);  // the winder had set its Wave phase before the yield
    EXPECT_EQ(port.writes()[5].value, 0x6C);
}

TEST_F(ScriptedWindTest, RefusedOrEmptyCalculationWindsNothing) {
    const ScriptedWindOutcome refused = run(
        "H S",
        entriesWith({{Entry::LENGTH, "1"}, {Entry::WIRE_GAUGE, "41"}, {Entry::WINDINGS, "100"}}));
    EXPECT_FALSE(refused.wound());
    EXPECT_EQ(refused.not_wound, "Wire gauge must be between 20 and 40 inclusive");
    const ScriptedWindOutcome empty =
        run("H S", entriesWith({{Entry::LENGTH, "1"}, {Entry::WINDINGS, "10"}}));
    EXPECT_FALSE(empty.wound());
    EXPECT_TRUE(port.writes().empty());
}

}  // namespace
}  // namespace keldravost
