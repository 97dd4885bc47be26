// What the machine's inputs said of a wind, as the journal keeps it: the counts (so that a wind
// taken up again goes on counting), each stop as a pause of its own cause in the wind's log, and
// an emergency stop, which ends the wind's motion as "T" does, leaving the wind to be resumed.
//
// The controller is driven here through the states its loop leaves it in at a yield (winding,
// paused at a full turn, back to jogging), with its inputs' counts and stops set as its turn
// check, its wire break and its emergency stop set them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "controller/controller.h"
#include "journal/journal_feed.h"
#include "journal/journal_file.h"
#include "journal/journal_writer.h"
#include "journal/wind_log.h"
#include "support/entries_with.h"
#include "support/no_op_panel.h"
#include "support/recording_port.h"
#include "support/temp_folder.h"

namespace keldravost {
namespace {

const CoilEntries kCoil =
    entriesWith({{Entry::LENGTH, "0.1"}, {Entry::WINDINGS, "40"}, {Entry::DELAY, "1"}});

class JournalInputs : public testing::Test {
  protected:
    JournalInputs() : port(clock), controller(port, clock, panel) {
        const CoilCalculation calculation = calculateCoil(kCoil);
        controller.TOTAL_WINDINGS = calculation.targets.TOTAL_WINDINGS;
        controller.MOTOR_DATA = {0, 1, 2, 4, 8};
        controller.sensed.turn_sensor_fitted = true;
        controller.sensed.wire_switch_fitted = true;
        controller.sensed.emergency_stop_fitted = true;
        feed.coilCalculated(kCoil, calculation, "test coil");
    }

    // "S" from home, then `turns` full turns, each one seen by the sensor.
    void windTurns(std::int32_t turns) {
        controller.COMMAND_STATE = CommandState::STARTWIND;
        controller.CARRIAGE_STATE = CarriageState::FORWARD;
        for (std::int32_t i = 0; i < turns; ++i) {
            feed.observe(controller, false);
            ++controller.REVCOUNT;
            ++controller.sensed.counts.turns_sensed;
            feed.observe(controller, true);
        }
    }

    // The inputs stop the machine at its last full turn: paused, or for an emergency stop
    // back to jogging with the wind's motion ended.
    void stopFor(SensedStopKind kind) {
        SensedCounts& counts = controller.sensed.counts;
        switch (kind) {
            case SensedStopKind::MissedTurn:
            case SensedStopKind::MisplacedPulse:
                ++counts.turns_missed;
                break;
            case SensedStopKind::WireBreak:
                ++counts.wire_breaks;
                break;
            case SensedStopKind::EmergencyStop:
                ++counts.emergency_stops;
                break;
            case SensedStopKind::EventsLost:
                break;
        }
        controller.sensed.addStop({kind, controller.REVCOUNT, clock.now()});
        controller.TEMP_CARRIAGE_STATE = controller.CARRIAGE_STATE;
        controller.COMMAND_STATE =
            kind == SensedStopKind::EmergencyStop ? CommandState::GETSTART : CommandState::INITHOME;
        feed.observe(controller, true);
    }

    WindRecord journaled() {
        feed.settle();
        writer.flush();
        JournalContents contents = readJournal(path);
        EXPECT_TRUE(contents.problem.empty()) << contents.problem;
        EXPECT_TRUE(contents.latest.has_value());
        return contents.latest.value_or(WindRecord{});
    }

    TempFolder folder;
    std::string path = folder.file("wind.journal");
    std::vector<std::string> problems;
    JournalWriter writer{path, [this](const std::string& p) { problems.push_back(p); }};
    JournalFeed feed{writer};
    VirtualClock clock;
    RecordingPort port;
    NoOpPanel panel;
    Controller controller;
};

struct StopCase {
    const char* name;
    SensedStopKind kind;
    PauseCause cause;
    SensedCounts counts;  // after 12 sensed turns and the stop
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

class JournalStops : public JournalInputs, public testing::WithParamInterface<StopCase> {};

// Each stop leaves the wind unfinished, at the turn it stood at, with the stop in its log and
// the counts as they stood: a missed turn, a break and an emergency stop alike may be resumed.
TEST_P(JournalStops, LeaveTheWindUnfinishedWithTheStopInItsLogAndTheCounts) {
    const StopCase& c = GetParam();
    windTurns(12);
    stopFor(c.kind);
    const WindRecord r = journaled();
    EXPECT_EQ(r.stage, WindStage::Paused);
    EXPECT_TRUE(unfinished(r.stage));
    EXPECT_EQ(r.REVCOUNT, 12);
    ASSERT_EQ(r.pauses.size(), 1U);
    EXPECT_EQ(r.pause_count, 1U);
    EXPECT_EQ(r.pauses[0].cause, c.cause);
    EXPECT_EQ(r.pauses[0].at_turn, 12);
    EXPECT_EQ(r.pauses[0].end_unix_ms, 0) << "the machine still stands";
    EXPECT_EQ(r.sensed, c.counts);
    EXPECT_TRUE(r.turn_sensor_fitted && r.wire_switch_fitted && r.emergency_stop_fitted);
    EXPECT_TRUE(problems.empty());
}

INSTANTIATE_TEST_SUITE_P(
    EachInput, JournalStops,
    testing::Values(
        StopCase{"missed turn", SensedStopKind::MissedTurn, PauseCause::MissedTurn, {12, 1, 0, 0}},
        StopCase{"misplaced pulse",
                 SensedStopKind::MisplacedPulse,
                 PauseCause::MisplacedPulse,
                 {12, 1, 0, 0}},
        StopCase{"wire break", SensedStopKind::WireBreak, PauseCause::WireBreak, {12, 0, 1, 0}},
        StopCase{"emergency stop",
                 SensedStopKind::EmergencyStop,
                 PauseCause::EmergencyStop,
                 {12, 0, 0, 1}},
        StopCase{
            "events lost", SensedStopKind::EventsLost, PauseCause::EventsLost, {12, 0, 0, 0}}));

// The operator's own pause and end are what they were: "P" is a pause of the operator's, "T"
// ends the wind, though the inputs are fitted.
TEST_F(JournalInputs, APauseAndAnEndOfTheOperatorsStayTheOperators) {
    windTurns(5);
    controller.TEMP_CARRIAGE_STATE = controller.CARRIAGE_STATE;
    controller.COMMAND_STATE = CommandState::INITHOME;
    feed.observe(controller, true);
    WindRecord r = journaled();
    ASSERT_EQ(r.pauses.size(), 1U);
    EXPECT_EQ(r.pauses[0].cause, PauseCause::Operator);
    EXPECT_EQ(r.stage, WindStage::Paused);

    windTurns(3);
    controller.COMMAND_STATE = CommandState::GETSTART;
    feed.observe(controller, true);
    r = journaled();
    EXPECT_EQ(r.stage, WindStage::Ended);
    EXPECT_EQ(r.sensed.turns_sensed, 8);
}

// A wind that goes on after its stops keeps each in its log, in order, with its own cause and
// turn, and the counts keep rising; the emergency stop pressed while the wind stood paused is a
// stop of its own.
TEST_F(JournalInputs, EveryStopOfAWindIsKeptInOrderWithItsTurn) {
    windTurns(4);
    stopFor(SensedStopKind::MissedTurn);
    windTurns(3);  // "C": turn 5 wound again, and two more
    stopFor(SensedStopKind::WireBreak);
    controller.sensed.counts.emergency_stops++;
    controller.sensed.addStop({SensedStopKind::EmergencyStop, controller.REVCOUNT, clock.now()});
    controller.COMMAND_STATE = CommandState::GETSTART;
    feed.observe(controller, true);

    const WindRecord r = journaled();
    EXPECT_EQ(r.stage, WindStage::Paused);
    ASSERT_EQ(r.pauses.size(), 3U);
    EXPECT_EQ(r.pauses[0].cause, PauseCause::MissedTurn);
    EXPECT_EQ(r.pauses[0].at_turn, 4);
    EXPECT_NE(r.pauses[0].end_unix_ms, 0) << "the wind went on after it";
    EXPECT_EQ(r.pauses[1].cause, PauseCause::WireBreak);
    EXPECT_EQ(r.pauses[1].at_turn, 7);
    EXPECT_EQ(r.pauses[2].cause, PauseCause::EmergencyStop);
    EXPECT_EQ(r.pauses[2].at_turn, 7);
    EXPECT_EQ(r.sensed, (SensedCounts{7, 1, 1, 1}));

    const std::vector<std::string> lines = windLogLines(r);
    const auto has = [&lines](const std::string& text) {
        for (const std::string& line : lines) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(has("Sensed       turns checked 7 of 7, 1 missed, 1 wire break, 1 emergency stop"));
    EXPECT_TRUE(has(", at turn 4 (no pulse from the turn sensor)"));
    EXPECT_TRUE(has(", at turn 7 (the wire switch said slack or broken)"));
    EXPECT_TRUE(has(", still paused, at turn 7 (the emergency stop was pressed)"));
}

// A new wind counts afresh: the stops of the last one are not its own.
TEST_F(JournalInputs, ANewWindTakesNoneOfTheLastOnesStops) {
    windTurns(2);
    stopFor(SensedStopKind::WireBreak);
    controller.COMMAND_STATE = CommandState::GETSTART;  // "T"
    feed.observe(controller, true);
    controller.REVCOUNT = 0;
    controller.sensed.counts = {};
    windTurns(3);
    const WindRecord r = journaled();
    EXPECT_EQ(r.stage, WindStage::Winding);
    EXPECT_TRUE(r.pauses.empty());
    EXPECT_EQ(r.sensed, (SensedCounts{3, 0, 0, 0}));
}

}  // namespace
}  // namespace keldravost
