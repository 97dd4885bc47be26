// The journal of a wind the machine's inputs stopped, kept by the stepping loop itself on the
// simulated machine: where a wire break or an emergency stop left the wind is where the journal
// offers to resume it, after the last full turn, with the carriage where the motors put it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "controller/controller.h"
#include "journal/journal_feed.h"
#include "journal/journal_file.h"
#include "journal/journal_writer.h"
#include "port/simulated_machine.h"
#include "support/entries_with.h"
#include "support/no_op_panel.h"
#include "support/temp_folder.h"

namespace keldravost {
namespace {

const CoilEntries kCoil =
    entriesWith({{Entry::LENGTH, "0.5"}, {Entry::WINDINGS, "30"}, {Entry::DELAY, "3"}});

// Shows the journal every yield, as the engine does; homes and starts at the first stand-still
// and ends the run at the next.
class JournalingPanel final : public NoOpPanel {
  public:
    JournalFeed* feed = nullptr;
    Controller* controller = nullptr;
    CoilEntries entries = kCoil;
    int waits = 0;

    std::string entryText(Entry entry) override { return entries[entry]; }
    void yieldToEvents(YieldPoint point) override {
        feed->observe(*controller, point != YieldPoint::WinderStep);
    }
    void waitForOperator() override {
        if (++waits == 1) {
            controller->BUILD_BUTTON_KeyPress('H');
            controller->BUILD_BUTTON_KeyPress('S');
            return;
        }
        controller->requestStop();
    }
};

struct Stop {
    const char* what;
    std::function<void(SimulatedMachine&)> inject;
    PauseCause cause;
    std::int32_t at_turn;
};

TEST(JournalOfASensedWind, KeepsTheStopsPlaceAfterTheLastFullTurnForTheResume) {
    const std::vector<Stop> stops{
        {"a wire break in turn 12", [](SimulatedMachine& m) { m.breakWireAtTurn(12); },
         PauseCause::WireBreak, 11},
        {"an emergency stop in turn 9",
         [](SimulatedMachine& m) { m.pressEmergencyStopAtStep(8 * 48 + 30); },
         PauseCause::EmergencyStop, 8},
    };
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.what);
        TempFolder folder;
        const std::string path = folder.file("wind.journal");
        std::vector<std::string> problems;
        JournalWriter writer{path, [&](const std::string& p) { problems.push_back(p); }};
        JournalFeed feed{writer};
        VirtualClock clock;
        SimulatedMachine machine{true};
        JournalingPanel panel;
        Controller controller{machine, clock, panel};
        MachineInputSettings inputs;
        inputs.turn_sensor = {true, true};
        inputs.wire_switch = {true, true};
        inputs.emergency_stop = {true, false};
        machine.fitInputs(clock, inputs);
        stop.inject(machine);
        panel.feed = &feed;
        panel.controller = &controller;
        controller.initialiseConstants();
        controller.Option2_Click(0);
        controller.setMachineInputs(inputs);
        controller.CALCULATE_BUTTON_Click();
        feed.coilCalculated(kCoil, controller.lastCalculation(), "test coil");
        controller.BUILD_BUTTON_Click();

        feed.settle();
        writer.flush();
        const JournalContents contents = readJournal(path);
        ASSERT_TRUE(contents.problem.empty()) << contents.problem;
        ASSERT_TRUE(contents.latest.has_value());
        const WindRecord& r = *contents.latest;
        EXPECT_TRUE(unfinished(r.stage));
        EXPECT_EQ(r.REVCOUNT, stop.at_turn);
        EXPECT_EQ(r.SLIDECOUNT, controller.SLIDECOUNT) << "the carriage where the motors put it";
        EXPECT_EQ(r.direction, CarriageState::FORWARD);
        ASSERT_EQ(r.pauses.size(), 1U);
        EXPECT_EQ(r.pauses[0].cause, stop.cause);
        EXPECT_EQ(r.pauses[0].at_turn, stop.at_turn);
        EXPECT_EQ(r.sensed.turns_sensed, stop.at_turn);
        EXPECT_EQ(r.sensed.turns_missed, 0);
        EXPECT_TRUE(problems.empty());
    }
}

}  // namespace
}  // namespace keldravost
