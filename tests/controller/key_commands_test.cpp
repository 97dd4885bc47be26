// The operator's letter keys on the build button: which state each accepts, what it changes,
// and how the running loop turns that into coil bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <vector>

#include "controller/controller.h"
#include "controller/key_commands.h"
#include "support/entries_with.h"
#include "winding_fixture.h"

namespace keldravost {
namespace {

using ::testing::ElementsAreArray;

constexpr CommandState kNone = CommandState::EMPTY;
constexpr CommandState kGet = CommandState::GETSTART;
constexpr CommandState kHome = CommandState::INITHOME;
constexpr CommandState kWind = CommandState::STARTWIND;
constexpr WinderState kWinderFwd = WinderState::FORWARD;
constexpr WinderState kWinderPause = WinderState::PAUSE;
constexpr WinderState kWinderIdle = WinderState::INITHOME;
constexpr CarriageState kFwd = CarriageState::FORWARD;
constexpr CarriageState kBack = CarriageState::BACKWARD;
constexpr CarriageState kPause = CarriageState::PAUSE;
constexpr CarriageState kIdle = CarriageState::INITHOME;

// One key pressed on a controller that was winding forward (display WINDSTATUS, 55 carriage
// steps out, 7 turns done, a ramp with 3 steps left, BACKWARD saved by an earlier pause).
// Designated rows: a flag left out is false.
struct KeyPressCase {
    const char* label{};
    char key{};
    CommandState command_before{};
    CarriageState carriage_before{};
    bool jogmode_before{};
    CommandState command{};
    WinderState winder{};
    CarriageState carriage{};
    DisplayState display{};
    bool jogmode{};
    CarriageState saved_direction{};
    std::int16_t mycount{};
    bool homes{};      // SLIDECOUNT and REVCOUNT back to 0
    bool coils_off{};  // 0 written to the port at once
};

std::ostream& operator<<(std::ostream& out, const KeyPressCase& rule) {
    return out << rule.label;
}

constexpr DisplayState kWindStatus = DisplayState::WINDSTATUS;

const KeyPressCase kKeyPressCases[] = {
    {.label = "R_jogs_right",
     .key = 'R',
     .command_before = kGet,
     .carriage_before = kPause,
     .command = kGet,
     .winder = kWinderPause,
     .carriage = kFwd,
     .display = DisplayState::HOMESTATUS,
     .jogmode = true,
     .saved_direction = kBack,
     .mycount = 28},
    {.label = "lower_case_r_is_R",
     .key = 'r',
     .command_before = kGet,
     .carriage_before = kPause,
     .command = kGet,
     .winder = kWinderPause,
     .carriage = kFwd,
     .display = DisplayState::HOMESTATUS,
     .jogmode = true,
     .saved_direction = kBack,
     .mycount = 28},
    {.label = "L_jogs_left",
     .key = 'L',
     .command_before = kGet,
     .carriage_before = kPause,
     .command = kGet,
     .winder = kWinderPause,
     .carriage = kBack,
     .display = DisplayState::HOMESTATUS,
     .jogmode = true,
     .saved_direction = kBack,
     .mycount = 28},
    {.label = "P_pauses_the_jog",
     .key = 'P',
     .command_before = kGet,
     .carriage_before = kFwd,
     .jogmode_before = true,
     .command = kGet,
     .winder = kWinderPause,
     .carriage = kPause,
     .display = DisplayState::INIT,
     .jogmode = true,
     .saved_direction = kBack,
     .mycount = 3,
     .coils_off = true},
    {.label = "H_homes",
     .key = 'h',
     .command_before = kGet,
     .carriage_before = kFwd,
     .jogmode_before = true,
     .command = kHome,
     .winder = kWinderPause,
     .carriage = kPause,
     .display = DisplayState::START,
     .saved_direction = kBack,
     .mycount = 3,
     .homes = true,
     .coils_off = true},
    {.label = "S_starts_forward",
     .key = 'S',
     .command_before = kHome,
     .carriage_before = kPause,
     .jogmode_before = true,
     .command = kWind,
     .winder = kWinderFwd,
     .carriage = kFwd,
     .display = kWindStatus,
     .saved_direction = kBack,
     .mycount = 28},
    {.label = "P_pauses_winding_saving_the_direction",
     .key = 'p',
     .command_before = kWind,
     .carriage_before = kFwd,
     .command = kHome,
     .winder = kWinderPause,
     .carriage = kPause,
     .display = kWindStatus,
     .saved_direction = kFwd,
     .mycount = 3},
    {.label = "C_continues_in_the_saved_direction",
     .key = 'C',
     .command_before = kHome,
     .carriage_before = kPause,
     .command = kWind,
     .winder = kWinderFwd,
     .carriage = kBack,
     .display = kWindStatus,
     .saved_direction = kBack,
     .mycount = 28},
    {.label = "T_ends_the_wind",
     .key = 't',
     .command_before = kWind,
     .carriage_before = kFwd,
     .jogmode_before = true,
     .command = kGet,
     .winder = kWinderIdle,
     .carriage = kIdle,
     .display = DisplayState::NOUPDATE,
     .jogmode = true,
     .saved_direction = kBack,
     .mycount = 3},
    {.label = "T_works_before_any_build",
     .key = 'T',
     .command_before = kNone,
     .carriage_before = kFwd,
     .command = kGet,
     .winder = kWinderIdle,
     .carriage = kIdle,
     .display = DisplayState::NOUPDATE,
     .saved_direction = kBack,
     .mycount = 3},
    // Keys their command state does not accept change nothing.
    {.label = "S_before_homing",
     .key = 'S',
     .command_before = kGet,
     .carriage_before = kPause,
     .command = kGet,
     .winder = kWinderFwd,
     .carriage = kPause,
     .display = kWindStatus,
     .saved_direction = kBack,
     .mycount = 3},
    {.label = "R_while_winding",
     .key = 'R',
     .command_before = kWind,
     .carriage_before = kFwd,
     .command = kWind,
     .winder = kWinderFwd,
     .carriage = kFwd,
     .display = kWindStatus,
     .saved_direction = kBack,
     .mycount = 3},
    {.label = "H_while_winding",
     .key = 'H',
     .command_before = kWind,
     .carriage_before = kFwd,
     .command = kWind,
     .winder = kWinderFwd,
     .carriage = kFwd,
     .display = kWindStatus,
     .saved_direction = kBack,
     .mycount = 3},
    {.label = "C_while_winding",
     .key = 'C',
     .command_before = kWind,
     .carriage_before = kFwd,
     .command = kWind,
     .winder = kWinderFwd,
     .carriage = kFwd,
     .display = kWindStatus,
     .saved_direction = kBack,
     .mycount = 3},
    {.label = "R_before_any_build",
     .key = 'R',
     .command_before = kNone,
     .carriage_before = kFwd,
     .command = kNone,
     .winder = kWinderFwd,
     .carriage = kFwd,
     .display = kWindStatus,
     .saved_direction = kBack,
     .mycount = 3},
    {.label = "unknown_key",
     .key = 'X',
     .command_before = kGet,
     .carriage_before = kFwd,
     .command = kGet,
     .winder = kWinderFwd,
     .carriage = kFwd,
     .display = kWindStatus,
     .saved_direction = kBack,
     .mycount = 3},
};

class KeyRuleTest : public WindingFixture, public ::testing::WithParamInterface<KeyPressCase> {};

TEST_P(KeyRuleTest, ChangesTheStatesItNamesAndNoOthers) {
    const KeyPressCase& rule = GetParam();
    ctl.COMMAND_STATE = rule.command_before;
    ctl.WINDER_STATE = WinderState::FORWARD;
    ctl.CARRIAGE_STATE = rule.carriage_before;
    ctl.DISPLAY_STATE = DisplayState::WINDSTATUS;
    ctl.TEMP_CARRIAGE_STATE = CarriageState::BACKWARD;
    ctl.JOGMODE = rule.jogmode_before;
    ctl.SLIDECOUNT = 55;
    ctl.REVCOUNT = 7;
    ctl.DATAOUT = 0x42;
    ctl.MYCOUNT = 3;
    ctl.CARRIAGE_LOOPSTEP = 3;

    ctl.BUILD_BUTTON_KeyPress(rule.key);

    EXPECT_EQ(ctl.COMMAND_STATE, rule.command);
    EXPECT_EQ(ctl.WINDER_STATE, rule.winder);
    EXPECT_EQ(ctl.CARRIAGE_STATE, rule.carriage);
    EXPECT_EQ(ctl.DISPLAY_STATE, rule.display);
    EXPECT_EQ(ctl.JOGMODE, rule.jogmode);
    EXPECT_EQ(ctl.TEMP_CARRIAGE_STATE, rule.saved_direction);
    EXPECT_EQ(ctl.MYCOUNT, rule.mycount);
    EXPECT_EQ(ctl.SLIDECOUNT, rule.homes ? 0 : 55);
    EXPECT_EQ(ctl.REVCOUNT, rule.homes ? 0 : 7);
    // Only "L" sets the phase, so that its first step energises phase 4.
    EXPECT_EQ(ctl.CARRIAGE_LOOPSTEP, rule.key == 'L' ? 1 : 3);
    if (rule.coils_off) {
        ASSERT_EQ(port.writes().size(), 1U);
        EXPECT_EQ(port.writes()[0].value, 0);
        EXPECT_EQ(port.writes()[0].address, kPort);
        EXPECT_EQ(ctl.DATAOUT, 0);
        EXPECT_THAT(panel.indicators, ElementsAreArray({0}));
    } else {
        EXPECT_TRUE(port.writes().empty());
        EXPECT_EQ(ctl.DATAOUT, 0x42);
    }
}

INSTANTIATE_TEST_SUITE_P(EightRules, KeyRuleTest, ::testing::ValuesIn(kKeyPressCases),
                         [](const auto& test_case) { return std::string(test_case.param.label); });

// The table above is where a key's effect is held; a key it never presses is untested.
TEST(KeyPressCases, PressEveryListedKey) {
    for (const KeyCommand& command : kKeyCommands) {
        const bool pressed = std::any_of(
            std::begin(kKeyPressCases), std::end(kKeyPressCases),
            [&](const KeyPressCase& row) { return upperCaseKey(row.key) == command.key; });
        EXPECT_TRUE(pressed) << "HACKING.md, \"Adding a key command\": kKeyPressCases needs a "
                             << "row for \"" << command.key << "\"";
    }
}

// CALCULATE and every entry: what the build command closes and ending a wind opens again.
std::vector<Control> calculationControls() {
    std::vector<Control> controls{Control::CALCULATE_BUTTON};
    for (const EntryField& field : kEntryFields) {
        controls.push_back(entryControl(field.entry));
    }
    return controls;
}

TEST_F(WindingFixture, EndingTheWindReopensTheEntriesAndClosesTheBuildCommand) {
    ctl.BUILD_BUTTON_KeyPress('T');
    EXPECT_EQ(panel.isEnabled(Control::BUILD_BUTTON), false);
    for (Control c : calculationControls()) {
        EXPECT_EQ(panel.isEnabled(c), true) << static_cast<int>(c);
    }
}

TEST_F(WindingFixture, BuildArmsTheMachineAndClosesTheEntries) {
    build({}, 1);
    EXPECT_EQ(ctl.COMMAND_STATE, kGet);
    EXPECT_EQ(ctl.WINDER_STATE, kWinderIdle);
    EXPECT_EQ(ctl.CARRIAGE_STATE, kIdle);
    EXPECT_EQ(ctl.DISPLAY_STATE, DisplayState::INIT);
    for (Control c : calculationControls()) {
        EXPECT_EQ(panel.isEnabled(c), false) << static_cast<int>(c);
    }
    EXPECT_FALSE(panel.isEnabled(Control::BUILD_BUTTON).has_value());
    ASSERT_TRUE(panel.last_status.has_value());
    EXPECT_EQ(statusText(*panel.last_status),
              R"(JOG TO HOME WITH "L" AND "R" KEYS, "P" FOR PAUSE, THEN HIT "H")");
}

TEST_F(WindingFixture, JogLeftEnergisesPhase4FirstThenCountsDown) {
    ctl.CARRIAGE_LOOPSTEP = 3;  // wherever an earlier jog left it
    build({{1, key('L')}}, 1 + 2 * 5);
    // Each jog turn: a yield in the carriage, one step, one yield after the turn.
    std::vector<int> phases;
    const std::vector<RecordingPort::Write> writes = port.writes();
    for (std::size_t i = 1; i < writes.size(); ++i) {
        phases.push_back(writes[i].value >> 4);
    }
    EXPECT_THAT(phases, ElementsAreArray({8, 4, 2, 1, 8}));
    EXPECT_EQ(ctl.SLIDECOUNT, -5);  // a jog never reverses by itself
    EXPECT_EQ(ctl.CARRIAGE_STATE, kBack);
    EXPECT_THAT(port.gapsMs(1, ClockTime{0}), ElementsAreArray({664, 544, 445, 365, 298}));
}

TEST_F(WindingFixture, HomingDuringAJogSwitchesTheCoilsOffAtOnceAndZeroesThePosition) {
    std::size_t writes_before_home = 0;
    build({{1, key('R')},
           {6,
            [&] {
                writes_before_home = port.writes().size();
                ctl.BUILD_BUTTON_KeyPress('H');
                EXPECT_EQ(port.writes().size(), writes_before_home + 1);
                EXPECT_EQ(port.writes().back().value, 0);
            }}},
          10);
    EXPECT_EQ(ctl.SLIDECOUNT, 0);
    EXPECT_EQ(ctl.COMMAND_STATE, kHome);
    // Yield 6 is the carriage's yield of the third jog step: that step is not taken.
    EXPECT_EQ(writes_before_home, 1U + 2U);
    const std::vector<RecordingPort::Write> writes = port.writes();
    for (std::size_t i = writes_before_home; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].value, 0);
    }
}

// Winding keys in the middle of a revolution. Winding begins at yield 3; yield 3 + k is the
// carriage's yield of winder step k of the first revolution.
class MidRevolutionTest : public WindingFixture {
  protected:
    static constexpr std::int64_t kStep10 = 3 + 10;
    static constexpr std::size_t kFirstStepWrite = 3;  // after three writes of 0

    std::map<std::int64_t, std::function<void()>> windThen(
        std::map<std::int64_t, std::function<void()>> more) {
        auto all = homeAndStart();
        all.merge(more);
        return all;
    }
};

TEST_F(MidRevolutionTest, PauseWritesZeroWithoutWaitsForTheRestOfTheRevolutionAndCountsIt) {
    build(windThen({{kStep10, key('P')}}), 2 + 49);
    EXPECT_EQ(ctl.REVCOUNT, 1);
    const std::vector<std::uint8_t> bytes = port.bytes(kFirstStepWrite);
    ASSERT_EQ(bytes.size(), 48U);
    for (std::size_t step = 10; step < 48; ++step) {
        EXPECT_EQ(bytes[step], 0) << step;
        EXPECT_EQ(port.writes()[kFirstStepWrite + step].time,
                  port.writes()[kFirstStepWrite + 9].time);
    }
    EXPECT_EQ(ctl.TEMP_CARRIAGE_STATE, kFwd);
    EXPECT_EQ(ctl.SLIDECOUNT, 5);
}

TEST_F(MidRevolutionTest, PauseThenContinueResumesTheSavedDirectionWithAFreshRamp) {
    setTargets(17, 2, 20, 0, 3);  // a short layer: the carriage runs backward by revolution 2
    ctl.TEMP_CARRIAGE_STATE = kFwd;
    // Revolution 2 runs from yield 52; pause at its step 10, continue at the idle yield after it.
    build(windThen({{52 + 10, key('P')}, {2 + 2 * 49, key('C')}}), 2 + 3 * 49);
    ASSERT_EQ(ctl.TEMP_CARRIAGE_STATE, kBack);
    EXPECT_EQ(ctl.CARRIAGE_STATE, kBack);
    const std::size_t resumed = kFirstStepWrite + 2 * 48;
    ASSERT_GT(port.writes().size(), resumed + 2);
    const std::vector<std::int64_t> gaps = port.gapsMs(resumed, port.writes()[resumed - 1].time);
    EXPECT_EQ(gaps[0], 664);
    EXPECT_EQ(gaps[1], 544);
    EXPECT_EQ(ctl.REVCOUNT, 3);
}

TEST_F(MidRevolutionTest, PauseThenStartResumesForwardWhateverTheSavedDirection) {
    setTargets(17, 2, 20, 0, 3);
    std::int32_t paused_at = 0;
    std::int32_t after_first_step = 0;
    build(windThen({{52 + 10, key('P')},
                    {2 + 2 * 49,
                     [&] {
                         paused_at = ctl.SLIDECOUNT;
                         ctl.BUILD_BUTTON_KeyPress('S');
                     }},
                    {2 + 2 * 49 + 2, [&] { after_first_step = ctl.SLIDECOUNT; }}}),
          2 + 3 * 49);
    EXPECT_EQ(ctl.TEMP_CARRIAGE_STATE, kBack);
    // Paused while running back from the far end; "S" steps forward again (past the end, so
    // that step turns it back at once).
    EXPECT_EQ(after_first_step, paused_at + 1);
}

TEST_F(MidRevolutionTest, EndingTheWindMidRevolutionWritesNothingMoreButCountsTheRevolution) {
    StatusLine shown_at_end;
    build(windThen({{kStep10,
                     [&] {
                         ctl.BUILD_BUTTON_KeyPress('T');
                         shown_at_end = *panel.last_status;
                     }}}),
          2 + 49);
    EXPECT_EQ(ctl.REVCOUNT, 1);
    EXPECT_EQ(port.bytes(kFirstStepWrite).size(), 10U);
    // The status panel keeps the last winding text.
    EXPECT_EQ(panel.last_status->state, DisplayState::WINDSTATUS);
    EXPECT_EQ(panel.last_status->slidecount, shown_at_end.slidecount);
    EXPECT_EQ(panel.isEnabled(Control::CALCULATE_BUTTON), true);
}

TEST_F(MidRevolutionTest, EndingTheWindInTheLastRevolutionStillCompletesTheCoil) {
    setTargets(17, 2, 1496, 1, 3);
    build(windThen({{kStep10, key('T')}}), 2 + 49);
    EXPECT_EQ(ctl.REVCOUNT, 1);
    EXPECT_EQ(ctl.DISPLAY_STATE, DisplayState::INIT);
    EXPECT_EQ(ctl.CARRIAGE_STATE, kPause);
}

TEST_F(MidRevolutionTest, ContinueRightAfterHomingWithNoSavedDirectionCountsTurnsSilently) {
    setTargets(17, 2, 1496, 4, 3);
    build({{1, key('H')}, {2, key('C')}}, 1000,
          [](std::int64_t n, YieldPoint) { return n > 2 + 4 * 49 + 2; });
    EXPECT_EQ(ctl.REVCOUNT, 4);
    EXPECT_EQ(ctl.COMMAND_STATE, kGet);
    EXPECT_EQ(ctl.totalWaitMilliseconds(), 0);
    // The revolutions wrote nothing: only the zeros of build, H, the idle turns.
    for (const auto& write : port.writes()) {
        EXPECT_EQ(write.value, 0);
    }
    EXPECT_EQ(panel.yields[2], YieldPoint::WinderStep);
}

// "T" leaves the last coil byte on the lines until the next turn; a refused calculation handled
// in that revolution waits on its box for the operator, so the coils go off before it.
TEST_F(MidRevolutionTest, ARefusedCalculationAfterAnEndSwitchesTheCoilsOffBeforeItsBox) {
    std::uint8_t on_the_lines_at_the_box = 0xFF;
    panel.on_message_box = [&] { on_the_lines_at_the_box = port.writes().back().value; };
    auto calculate_a_bad_gauge = [this] {
        panel.entries = entriesWith(
            {{Entry::LENGTH, "1"}, {Entry::WIRE_GAUGE, "50"}, {Entry::WINDINGS, "100"}});
        ctl.CALCULATE_BUTTON_Click();
    };
    build(windThen({{kStep10, key('T')}, {kStep10 + 1, calculate_a_bad_gauge}}), kStep10 + 2);
    ASSERT_EQ(panel.message_boxes.size(), 1U);
    EXPECT_NE(port.bytes(kFirstStepWrite).front(), 0) << "the wind had a coil on";
    EXPECT_EQ(on_the_lines_at_the_box, 0);
}

TEST_F(MidRevolutionTest, MotorModeChangeAtTheCarriagesYieldMixesOldWinderAndNewCarriagePhase) {
    // Step 4 of the first revolution: the winder has put Wave phase 1 (entry 1) in the low
    // nibble; the carriage's third step then takes Hi-Torque entry 3 (12).
    build(windThen({{3 + 4, [this] { ctl.Option2_Click(1); }}}), 2 + 49);
    const std::vector<std::uint8_t> bytes = port.bytes(kFirstStepWrite);
    EXPECT_EQ(bytes[3], 0x28);
    EXPECT_EQ(bytes[4], 0xC1);
    EXPECT_EQ(bytes[5], 0xC6);  // from here on both nibbles come from the new table
}

TEST_F(MidRevolutionTest, SecondBuildEndsTheRevolutionUncountedAndRearms) {
    std::size_t writes_at_build = 0;
    build(windThen({{kStep10,
                     [&] {
                         writes_at_build = port.writes().size();
                         ctl.BUILD_BUTTON_Click();
                     }}}),
          kStep10 + 1);
    EXPECT_EQ(ctl.REVCOUNT, 0);
    EXPECT_EQ(ctl.COMMAND_STATE, kGet);
    EXPECT_EQ(ctl.WINDER_STATE, kWinderIdle);
    // No carriage act for the step in hand; the next turn starts at the top: coils off, then
    // its idle yield.
    ASSERT_EQ(port.writes().size(), writes_at_build + 1);
    EXPECT_EQ(port.writes().back().value, 0);
    EXPECT_EQ(panel.yields.back(), YieldPoint::LoopTurnBeganIdle);
    EXPECT_TRUE(ctl.stopRequested());
}

TEST_F(WindingFixture, KeysBeforeAnyBuildActOnlyAfterTheFirstT) {
    ctl.BUILD_BUTTON_KeyPress('P');
    EXPECT_TRUE(port.writes().empty());
    ctl.BUILD_BUTTON_KeyPress('T');
    ctl.BUILD_BUTTON_KeyPress('P');  // no loop runs, but the jog pause still switches coils off
    ASSERT_EQ(port.writes().size(), 1U);
    EXPECT_EQ(port.writes()[0].value, 0);
    EXPECT_EQ(ctl.WINDER_STATE, kWinderPause);
}

}  // namespace
}  // namespace keldravost
