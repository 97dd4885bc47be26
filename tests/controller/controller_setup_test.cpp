// What start-up and the calculation put into the controller: constants, phase tables, targets,
// and the status texts the loop shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "controller/controller.h"
#include "support/entries_with.h"
#include "winding_fixture.h"

namespace keldravost {
namespace {

using ::testing::ElementsAre;

TEST_F(WindingFixture, ConstantsDescribeA48StepMotorAndA32TurnsPerInchCarriage) {
    EXPECT_EQ(ctl.MAX_STEPS, 4);
    EXPECT_EQ(ctl.STEPSPERREV, 48);
    EXPECT_EQ(ctl.DELAY_STEP, 28);
    // 360 degrees / 48 steps.
    EXPECT_FLOAT_EQ(ctl.STEPANGLE, 7.5F);
    EXPECT_FLOAT_EQ(ctl.INCH_PER_STEP * 1536.0F, 1.0F);
    // Gauge 32's 0.01136 inch wire is 17 carriage steps wide.
    EXPECT_EQ(std::lround(0.01136F / ctl.INCH_PER_STEP), 17);
}

TEST_F(WindingFixture, MotorModeFillsThePhaseTableAndTouchesNothingElse) {
    // Values other than zero, so that a mode change which reset the phase or the output byte would
    // show below.
    ctl.CARRIAGE_LOOPSTEP = 3;
    ctl.DATAOUT = 0x24;
    ctl.Option2_Click(1);
    // Entries 1 to 4 are four-bit coil patterns. Hi-Torque has two neighbouring bits on at a time
    // (3 is 0011, 6 is 0110), while the other mode has a single bit on.
    EXPECT_THAT(ctl.MOTOR_DATA, ElementsAre(0, 3, 6, 12, 9));
    ctl.Option2_Click(0);
    EXPECT_THAT(ctl.MOTOR_DATA, ElementsAre(0, 1, 2, 4, 8));
    ctl.Option2_Click(7);  // any index but 0 is Hi-Torque
    EXPECT_THAT(ctl.MOTOR_DATA, ElementsAre(0, 3, 6, 12, 9));
    EXPECT_EQ(ctl.CARRIAGE_LOOPSTEP, 3);
    EXPECT_EQ(ctl.DATAOUT, 0x24);
    // Changing the mode sends nothing to the motors; the new table takes effect with the steps
    // that follow.
    EXPECT_TRUE(port.writes().empty());
}

TEST(StatusText, EachDisplayStateShowsItsTextWithSignedCounters) {
    struct Case {
        StatusLine line;
        const char* text;
    };
    // The counters are given even where the text does not use them, so that a state which wrongly
    // printed them would fail.
    const Case cases[] = {
        {{DisplayState::HOMESTATUS, -12, 5}, "MOVING HOME, SLIDECOUNT=-12"},
        {{DisplayState::WINDSTATUS, 1497, 89},
         "COIL WINDING IN PROGRESS, SLIDECOUNT=1497, REVCOUNT=89"},
        {{DisplayState::WINDSTATUS, 0, 0}, "COIL WINDING IN PROGRESS, SLIDECOUNT=0, REVCOUNT=0"},
        {{DisplayState::INIT, 3, 4},
         R"(JOG TO HOME WITH "L" AND "R" KEYS, "P" FOR PAUSE, THEN HIT "H")"},
        {{DisplayState::START, 3, 4},
         R"(HIT "S" KEY TO START WINDING, "P" FOR PAUSE, "C" TO CONTINUE, "T" KEY TO END WIND)"},
        {{DisplayState::NOUPDATE, 3, 4}, ""},
        {{DisplayState::EMPTY, 3, 4}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(statusText(c.line), c.text) << static_cast<int>(c.line.state);
    }
}

TEST_F(WindingFixture, NoUpdateLeavesThePanelAsItWas) {
    ctl.DISPLAY_STATE = DisplayState::NOUPDATE;
    ctl.UPDATE_DISPLAY(YieldPoint::LoopTurn);
    // The panel must not be called at all, since an empty text would wipe what it shows. The
    // second half makes the same call in another state, to prove that the call does reach the
    // panel.
    EXPECT_EQ(panel.status_updates, 0);
    ctl.DISPLAY_STATE = DisplayState::HOMESTATUS;
    ctl.SLIDECOUNT = -3;
    ctl.UPDATE_DISPLAY(YieldPoint::LoopTurn);
    ASSERT_TRUE(panel.last_status.has_value());
    EXPECT_EQ(statusText(*panel.last_status), "MOVING HOME, SLIDECOUNT=-3");
}

TEST_F(WindingFixture, IndicatorsShowOnlyTheLowEightBits) {
    // 0x1A5 has bit 8 set; dropping it leaves 0xA5.
    ctl.UPDATE_SCREEN_LEDS(0x1A5);
    EXPECT_THAT(panel.indicators, ElementsAre(0xA5));
}

class CalculateTest : public WindingFixture {
  protected:
    // Fills in every entry on the panel, as an operator would, because the calculation reads its
    // input from there.
    void enter(const CoilEntries& entries) {
        for (const EntryField& field : kEntryFields) {
            panel.setEntryText(field.entry, entries[field.entry]);
        }
    }
    std::string result(Result r) const { return panel.results[static_cast<std::size_t>(r)]; }
    std::string entry(Entry e) const { return panel.entries[e]; }
};

TEST_F(CalculateTest, DefaultCoilSetsTheTargetsAndEnablesTheBuildCommand) {
    // A layer holds 88 turns, so 1000 turns are 11.4 layers, rounded to 11, and the entry is
    // rewritten as 11 x 88 = 968. The gauge loses its leading zero.
    enter(entriesWith({{Entry::WIRE_GAUGE, "032"}, {Entry::WINDINGS, "1000"}}));
    ctl.CARRIAGE_LOOPSTEP = 3;
    ctl.CALCULATE_BUTTON_Click();
    EXPECT_EQ(entry(Entry::WIRE_GAUGE), "32");
    EXPECT_EQ(entry(Entry::WINDINGS), "968");
    EXPECT_EQ(result(Result::WIRE_DIA), ".01136");
    EXPECT_EQ(result(Result::STEPS), "1496");
    EXPECT_EQ(ctl.SLIDESTEPS_PER_WIND, 17);
    EXPECT_EQ(ctl.STEP_RATIO, 2);
    // 88 turns a layer x 17 carriage steps a turn.
    EXPECT_EQ(ctl.MAX_SLIDESTEPS, 1496);
    EXPECT_EQ(ctl.TOTAL_WINDINGS, 968);
    EXPECT_EQ(ctl.MILLISECOND_DELAY, 3);
    // A good calculation also puts the carriage's phase index back to 0.
    EXPECT_EQ(ctl.CARRIAGE_LOOPSTEP, 0);
    EXPECT_EQ(panel.isEnabled(Control::BUILD_BUTTON), true);
    EXPECT_TRUE(panel.drawing.has_value());
    EXPECT_EQ(ctl.lastCalculation().targets.TOTAL_WINDINGS, 968);
}

TEST_F(CalculateTest, RefusedGaugeShowsTheMessageAndChangesNothingButTheGaugeText) {
    enter(entriesWith({{Entry::WIRE_GAUGE, "041.0"}}));
    ctl.CARRIAGE_LOOPSTEP = 3;
    ctl.CALCULATE_BUTTON_Click();
    // An ASSERT, because the lines below index the first message box.
    ASSERT_EQ(panel.message_boxes.size(), 1U);
    EXPECT_EQ(panel.message_boxes[0].title, "ILLEGAL WIRE GAUGE");
    EXPECT_EQ(panel.message_boxes[0].text, "Wire gauge must be between 20 and 40 inclusive");
    EXPECT_EQ(panel.message_boxes[0].icon, MessageIcon::Information);
    // The gauge text is tidied even though the gauge is refused; the other entries and the old
    // targets stay.
    EXPECT_EQ(entry(Entry::WIRE_GAUGE), "41");
    EXPECT_EQ(entry(Entry::WINDINGS), "1760");
    EXPECT_EQ(result(Result::WIRE_DIA), "");
    EXPECT_EQ(ctl.TOTAL_WINDINGS, 1760);  // as the fixture set it
    EXPECT_EQ(ctl.CARRIAGE_LOOPSTEP, 3);
    // No value means the handler never touched the button, which differs from having disabled it.
    EXPECT_FALSE(panel.isEnabled(Control::BUILD_BUTTON).has_value());
    EXPECT_FALSE(panel.drawing.has_value());
}

TEST_F(CalculateTest, NoTurnToWindKeepsTheBuildCommandOffEvenAfterAnEarlierGoodCalculation) {
    enter(defaultEntries());
    ctl.CALCULATE_BUTTON_Click();
    // The button must be on at this point, or the check for false at the end would not show that
    // the second calculation switched it off.
    ASSERT_EQ(panel.isEnabled(Control::BUILD_BUTTON), true);
    enter(entriesWith({{Entry::WINDINGS, "10"}}));  // fewer than half a layer: no layer at all
    ctl.CALCULATE_BUTTON_Click();
    // 10 turns / 88 a layer is 0.11, which rounds to no layer and so to no turns.
    EXPECT_EQ(ctl.TOTAL_WINDINGS, 0);
    EXPECT_EQ(panel.isEnabled(Control::BUILD_BUTTON), false);
    EXPECT_FALSE(panel.fixed_status_text.empty());
}

}  // namespace
}  // namespace keldravost
