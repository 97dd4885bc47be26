// The stepping loop as the machine sees it: the coil bytes of a revolution, the ramped waits
// between them, the carriage's reversals and the stop at the turn target.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "controller/controller.h"
#include "recording_panel.h"
#include "support/recording_port.h"
#include "winding_fixture.h"

namespace keldravost {
namespace {

using ::testing::ElementsAreArray;

// The soft start after a (re)start with a base delay of 3 ms: 28 waits, the last the base delay.
const std::vector<std::int64_t> kRampFrom3ms{664, 544, 445, 365, 298, 244, 200, 164, 134, 110,
                                             90,  74,  60,  49,  40,  33,  27,  22,  18,  15,
                                             12,  10,  8,   7,   5,   4,   4,   3};

class RevolutionTest : public WindingFixture {
  protected:
    // The machine as the first revolution after "S" finds it: coils off, carriage phase unset,
    // a fresh ramp, winding forward from home.
    void armFirstRevolution() {
        ctl.WINDER_STATE = WinderState::FORWARD;
        ctl.CARRIAGE_STATE = CarriageState::FORWARD;
        ctl.DATAOUT = 0;
        ctl.CARRIAGE_LOOPSTEP = 0;
        ctl.MYCOUNT = ctl.DELAY_STEP;
    }
};

TEST_F(RevolutionTest, WaveModeFirstRevolutionWritesBothMotorsPhasesWithTheRampedWaits) {
    armFirstRevolution();
    ctl.CONTROL_WINDER();

    const std::vector<std::uint8_t> expected_bytes{
        0x11, 0x12, 0x24, 0x28, 0x41, 0x42, 0x84, 0x88, 0x11, 0x12, 0x24, 0x28, 0x41, 0x42, 0x84,
        0x88, 0x11, 0x12, 0x24, 0x28, 0x41, 0x42, 0x84, 0x88, 0x11, 0x12, 0x24, 0x28, 0x41, 0x42,
        0x84, 0x88, 0x11,
        // 17 carriage steps done at winder step 32: the carriage holds phase 1 from here on
        0x12, 0x14, 0x18, 0x11, 0x12, 0x14, 0x18, 0x11, 0x12, 0x14, 0x18, 0x11, 0x12, 0x14, 0x18};
    EXPECT_THAT(port.bytes(), ElementsAreArray(expected_bytes));

    std::vector<std::int64_t> expected_waits = kRampFrom3ms;
    expected_waits.resize(48, 3);
    EXPECT_THAT(port.gapsMs(0, ClockTime{0}), ElementsAreArray(expected_waits));

    EXPECT_EQ(ctl.SLIDECOUNT, 17);
    EXPECT_EQ(ctl.REVCOUNT, 1);
    EXPECT_EQ(ctl.STEP_COUNT, 48);
    EXPECT_EQ(ctl.totalWaitMilliseconds(), 3649 + 20 * 3);
    EXPECT_EQ(ctl.portWrites(), 48);
    // Every byte also reaches the indicators, and the yield comes before each carriage act.
    EXPECT_EQ(panel.indicators, port.bytes());
    EXPECT_EQ(panel.yields.size(), 48U);
}

TEST_F(RevolutionTest, HiTorqueEnergisesTwoAdjacentCoilsOfEachMotor) {
    ctl.Option2_Click(1);
    armFirstRevolution();
    ctl.CONTROL_WINDER();
    const std::vector<std::uint8_t> first = port.bytes();
    ASSERT_GE(first.size(), 8U);
    EXPECT_THAT(std::vector<std::uint8_t>(first.begin(), first.begin() + 8),
                ElementsAreArray({0x33, 0x36, 0x6C, 0x69, 0xC3, 0xC6, 0x9C, 0x99}));
}

TEST_F(RevolutionTest, CarriageTurnsBackAfterCrossingEachEndOfTheLayer) {
    armFirstRevolution();
    struct Reversal {
        std::int32_t revolution;
        CarriageState new_direction;
        std::int32_t slidecount_at_turn;
    };
    std::vector<Reversal> seen;
    // Sampled at every yield, so positions inside a revolution are seen too.
    std::int32_t peak = 0;
    std::int32_t low = 0;
    panel.on_yield = [&](std::int64_t, YieldPoint) {
        peak = std::max(peak, ctl.SLIDECOUNT);
        low = std::min(low, ctl.SLIDECOUNT);
    };
    for (std::int32_t revolution = 1; revolution <= 180; ++revolution) {
        const CarriageState before = ctl.CARRIAGE_STATE;
        const std::size_t first_write = port.writes().size();
        ctl.CONTROL_WINDER();
        if (ctl.CARRIAGE_STATE != before) {
            seen.push_back({revolution, ctl.CARRIAGE_STATE,
                            ctl.CARRIAGE_STATE == CarriageState::BACKWARD ? peak : low});
            // The crossing step starts a fresh ramp: some wait of this revolution is the full
            // soft-start wait again.
            bool fresh_ramp = false;
            for (std::int64_t gap : port.gapsMs(first_write, port.writes()[first_write - 1].time)) {
                fresh_ramp = fresh_ramp || gap == 664;
            }
            EXPECT_TRUE(fresh_ramp) << "revolution " << revolution;
        }
    }
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen[0].revolution, 89);
    EXPECT_EQ(seen[0].new_direction, CarriageState::BACKWARD);
    EXPECT_EQ(seen[0].slidecount_at_turn, 1497);
    EXPECT_EQ(seen[1].revolution, 177);
    EXPECT_EQ(seen[1].new_direction, CarriageState::FORWARD);
    EXPECT_EQ(seen[1].slidecount_at_turn, -1);
}

TEST_F(RevolutionTest, BackwardStepsRunThePhasesDownAndWrapFrom1To4) {
    armFirstRevolution();
    ctl.CARRIAGE_STATE = CarriageState::BACKWARD;
    ctl.CARRIAGE_LOOPSTEP = 2;
    ctl.SLIDECOUNT = 100;
    ctl.CONTROL_WINDER();
    std::vector<std::uint8_t> carriage_nibbles;
    const std::vector<std::uint8_t> bytes = port.bytes();
    for (std::size_t step = 0; step < 10; step += 2) {
        carriage_nibbles.push_back(bytes[step] >> 4);
    }
    EXPECT_THAT(carriage_nibbles, ElementsAreArray({1, 8, 4, 2, 1}));
    EXPECT_EQ(ctl.SLIDECOUNT, 100 - 17);
}

// How many carriage steps a revolution carries, and on which winder steps, for step ratios and
// steps-per-turn the calculation can give. A ratio of 0 (gauge 20's 49 carriage steps against 48
// winder steps) makes every winder step an opportunity.
struct CarriageCadence {
    std::int16_t step_ratio;
    std::int32_t slidesteps_per_wind;
    std::int32_t expected_steps;
    std::int32_t last_stepping_winder_step;
};

class CarriageCadenceTest : public RevolutionTest,
                            public ::testing::WithParamInterface<CarriageCadence> {};

TEST_P(CarriageCadenceTest, StepsOnMultiplesOfTheRatioUpToTheStepsPerTurn) {
    const CarriageCadence c = GetParam();
    setTargets(c.slidesteps_per_wind, c.step_ratio, 100000, 0, 3);
    armFirstRevolution();
    ctl.CONTROL_WINDER();
    EXPECT_EQ(ctl.SLIDECOUNT, c.expected_steps);
    std::int32_t last = -1;
    const std::vector<RecordingPort::Write> writes = port.writes();
    for (std::size_t step = 0; step < writes.size(); ++step) {
        const std::uint8_t before = step == 0 ? 0 : writes[step - 1].value;
        if ((writes[step].value & 0xF0) != (before & 0xF0)) {
            last = static_cast<std::int32_t>(step);
        }
    }
    EXPECT_EQ(last, c.last_stepping_winder_step);
}

INSTANTIATE_TEST_SUITE_P(Ratios, CarriageCadenceTest,
                         ::testing::Values(CarriageCadence{2, 17, 17, 32},  // gauge 32
                                           CarriageCadence{3, 15, 15, 42},  // gauge 30
                                           CarriageCadence{9, 5, 5, 36},    // gauge 40
                                           CarriageCadence{0, 49, 48, 47},  // gauge 20
                                           CarriageCadence{0, 10, 10, 9},   //
                                           CarriageCadence{48, 1, 1, 0},    // one step a turn
                                           CarriageCadence{2, 0, 0, -1}));  // no carriage

TEST_F(WindingFixture, WindingStopsAfterTheRevolutionThatReachesTheTarget) {
    setTargets(17, 2, 1496, 3, 3);
    build(homeAndStart(), 1000, [](std::int64_t n, YieldPoint) { return n > 2 + 3 * 49 + 3; });
    EXPECT_EQ(ctl.REVCOUNT, 3);
    EXPECT_EQ(ctl.COMMAND_STATE, CommandState::GETSTART);
    EXPECT_EQ(ctl.WINDER_STATE, WinderState::INITHOME);
    EXPECT_EQ(ctl.CARRIAGE_STATE, CarriageState::PAUSE);
    EXPECT_EQ(ctl.DISPLAY_STATE, DisplayState::INIT);
    // Build, H and S: two idle turns and the homing write zeros; then 3 x 48 coil bytes; then the
    // finished machine's idle turns hold the coils off.
    const std::vector<std::uint8_t> bytes = port.bytes();
    ASSERT_GT(bytes.size(), 3U + 144U);
    for (std::size_t i = 3; i < 3 + 144; ++i) {
        EXPECT_NE(bytes[i], 0) << "write " << i;
    }
    for (std::size_t i = 3 + 144; i < bytes.size(); ++i) {
        EXPECT_EQ(bytes[i], 0) << "write " << i;
    }
}

TEST_F(WindingFixture, NoTurnTargetWindsOnPastTheFirstRevolution) {
    setTargets(17, 2, 1496, 0, 3);
    build(homeAndStart(), 2 + 10 * 49);
    EXPECT_EQ(ctl.REVCOUNT, 10);
    EXPECT_EQ(ctl.WINDER_STATE, WinderState::FORWARD);
}

TEST_F(WindingFixture, NegativeDelayStepsWithoutWaiting) {
    setTargets(17, 2, 1496, 2, -5);
    build(homeAndStart(), 1000, [](std::int64_t n, YieldPoint) { return n > 2 + 2 * 49; });
    EXPECT_EQ(ctl.REVCOUNT, 2);
    EXPECT_EQ(ctl.totalWaitMilliseconds(), 0);
    EXPECT_EQ(clock.now(), ClockTime{0});
}

TEST_F(WindingFixture, ConsumesTheRampOnEveryCallAndThenHoldsTheBaseDelay) {
    ctl.MYCOUNT = 2;
    EXPECT_EQ(ctl.RAMPUP(100), 122);  // 100 e^0.2
    EXPECT_EQ(ctl.RAMPUP(100), 100);
    EXPECT_EQ(ctl.MYCOUNT, 0);
    EXPECT_EQ(ctl.RAMPUP(100), 100);
    EXPECT_EQ(ctl.MYCOUNT, 0);
}

// Time: each write at the previous write plus the ramped wait, counted from the real write.
TEST_F(WindingFixture, IdleTimeBeforeTheStartDoesNotShortenTheSoftStart) {
    const ClockTime idle = std::chrono::seconds(10);
    auto start_after_a_while = [this, idle] {
        clock.sleepUntil(clock.now() + idle);  // the operator looked away before typing "S"
        ctl.BUILD_BUTTON_KeyPress('S');
    };
    build({{1, key('H')}, {2, start_after_a_while}}, 2 + 48);
    const std::size_t first_step = 3;  // after the build's, H's and the second idle turn's zeros
    ASSERT_GT(port.writes().size(), first_step);
    EXPECT_EQ(port.writes()[first_step].time, idle + std::chrono::milliseconds(664));
}

TEST_F(WindingFixture, ALateStepIsNotFollowedByACatchUpBurst) {
    const ClockTime stall = std::chrono::seconds(2);
    // Winding starts at yield 3; at yield 5 (the third step) the machine stalls for 2 s.
    auto stall_now = [this, stall] { clock.sleepUntil(clock.now() + stall); };
    build({{1, key('H')}, {2, key('S')}, {5, stall_now}}, 2 + 48);
    const std::vector<std::int64_t> gaps = port.gapsMs(3, ClockTime{0});
    ASSERT_GE(gaps.size(), 5U);
    EXPECT_EQ(gaps[0], 664);
    EXPECT_EQ(gaps[1], 544);
    EXPECT_EQ(gaps[2], 2000);  // late: written as soon as the stall is over
    EXPECT_EQ(gaps[3], 365);   // the next wait counts from that late write, in full
    EXPECT_EQ(gaps[4], 298);
}

// Virtual time whose waits can stand for the moment the program was stopped (Ctrl+Z) and
// continued: during_wait runs inside a wait, before the time moves on.
class StoppableClock final : public Clock {
  public:
    std::function<void(ClockTime deadline)> during_wait;
    ClockTime now() override { return virtual_.now(); }
    bool sleepUntil(ClockTime deadline) override {
        if (during_wait) {
            during_wait(deadline);
        }
        return virtual_.sleepUntil(deadline);
    }
    void interrupt() noexcept override { virtual_.interrupt(); }
    void advance(ClockTime by) { virtual_.sleepUntil(virtual_.now() + by); }

  private:
    VirtualClock virtual_;
};

// A wind at 3 ms a step, "H" and "S" typed at its first two yields, ended at its fourteenth.
void windTwelveSteps(Controller& ctl, RecordingPanel& panel) {
    ctl.initialiseConstants();
    ctl.Option2_Click(0);
    ctl.PORTADDRESS = 0x378;
    ctl.SLIDESTEPS_PER_WIND = 17;
    ctl.STEP_RATIO = 2;
    ctl.MAX_SLIDESTEPS = 1496;
    ctl.TOTAL_WINDINGS = 1760;
    ctl.MILLISECOND_DELAY = 3;
    panel.on_yield = [&ctl](std::int64_t n, YieldPoint) {
        if (n == 1) {
            ctl.BUILD_BUTTON_KeyPress('H');
        } else if (n == 2) {
            ctl.BUILD_BUTTON_KeyPress('S');
        } else if (n >= 2 + 12) {
            ctl.requestStop();
        }
    };
}

// Stopped in the middle of a step's wait, the coils switched off by the stop's handler, and
// continued a minute later: the step in hand is not fired at once into a motor that stood, but
// waits the first wait of a fresh ramp from the moment the program went on, as after "P" and
// "C"; the bytes are those of an undisturbed wind, none skipped.
TEST(SteppingLoop, AfterAStopAndContinueTheStepInHandRampsUpAfresh) {
    StoppableClock clock;
    RecordingPort port{clock};
    RecordingPanel panel;
    Controller ctl{port, clock, panel};
    windTwelveSteps(ctl, panel);
    int waits = 0;
    clock.during_wait = [&](ClockTime) {
        // The fifth step's wait (the first three writes are zeros, then steps 1 to 4).
        if (++waits == 5) {
            ctl.lineGate().close();
            port.out32(0x378, 0);  // what the handler writes before the stop
            clock.advance(std::chrono::minutes(1));
            ctl.lineGate().reopen();
        }
    };
    ctl.BUILD_BUTTON_Click();

    // Writes: three zeros, steps 1 to 4, the handler's 0, then step 5 onwards.
    ASSERT_GE(port.writes().size(), 3U + 4U + 1U + 3U);
    const std::vector<std::uint8_t> bytes = port.bytes(3);
    EXPECT_EQ(bytes[0], 0x11);
    EXPECT_EQ(bytes[3], 0x28);
    EXPECT_EQ(bytes[4], 0) << "the handler's 0";
    EXPECT_EQ(bytes[5], 0x41) << "step 5, none skipped";
    const ClockTime continued = port.writes()[3 + 4].time + std::chrono::minutes(1);
    EXPECT_EQ(port.writes()[3 + 5].time - continued, std::chrono::milliseconds(664));
    EXPECT_EQ(port.writes()[3 + 6].time - port.writes()[3 + 5].time,
              std::chrono::milliseconds(544));
}

// A back end with a state of its own (the step box, which the stop's all-off or its watchdog
// halted) hears of each continuation once, before the write after it, with the step in hand
// ramping afresh; after a shut-down or fatal signal's coils-off the gate stays closed, and
// neither a SIGCONT nor the coils-off of the shut-down tells the port anything: its emergency
// stop stays final.
TEST(SteppingLoop, ThePortHearsOfAContinuationBeforeItsNextWriteButNeverThroughAClosedGate) {
    enum class Stop { Catchable, Uncatchable, Final };
    const struct {
        const char* name;
        Stop stop;
    } cases[] = {{"Ctrl+Z and fg", Stop::Catchable},
                 {"SIGSTOP and SIGCONT", Stop::Uncatchable},
                 {"fatal signal, then SIGCONT", Stop::Final}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoppableClock clock;
        RecordingPort port{clock};
        RecordingPanel panel;
        Controller ctl{port, clock, panel};
        windTwelveSteps(ctl, panel);
        std::vector<int> told_before_write;
        port.on_write = [&](std::size_t) { told_before_write.push_back(port.resumes()); };
        int waits = 0;
        clock.during_wait = [&](ClockTime) {
            ++waits;
            if (waits == 5) {  // the fifth step's wait, as above
                if (c.stop != Stop::Uncatchable) {
                    ctl.lineGate().close();
                    port.out32(0x378, 0);
                }
                clock.advance(std::chrono::minutes(1));
                if (c.stop == Stop::Catchable) {
                    ctl.lineGate().reopen();
                } else {
                    ctl.lineGate().noteContinued();
                }
            } else if (waits == 5 + 20 && c.stop == Stop::Final) {
                ctl.requestStop();  // the program ends; its gate never opened again
            }
        };
        ctl.BUILD_BUTTON_Click();
        ctl.switchCoilsOff();  // as the program's way out does

        const auto writes = port.writes();
        const std::size_t first_after = 3 + 4 + (c.stop == Stop::Uncatchable ? 0 : 1);
        if (c.stop == Stop::Final) {
            EXPECT_EQ(port.resumes(), 0);
            ASSERT_EQ(writes.size(), first_after + 1) << "only the way out's 0 after the stop";
            EXPECT_EQ(writes.back().value, 0);
            continue;
        }
        ASSERT_GT(writes.size(), first_after + 2);
        EXPECT_EQ(port.resumes(), 1);
        EXPECT_EQ(told_before_write[first_after - 1], 0);
        EXPECT_EQ(told_before_write[first_after], 1) << "told before step 5 is written";
        EXPECT_EQ(writes[first_after].value, 0x41) << "step 5, none skipped";
        EXPECT_EQ(writes[first_after].time - (writes[3 + 3].time + std::chrono::minutes(1)),
                  std::chrono::milliseconds(664))
            << "the first wait of a fresh ramp";
    }
}

// Frozen (SIGSTOP) in the middle of a step's wait with a coil on, and the lines switched off
// meanwhile by somebody the program did not ask: its coil guard (counted in memory it shares with
// the program) or the step box's own watchdog (told by the port on the continuation). Continued,
// the step in hand is not written: the wind pauses as after "P", with its coils off and a box that
// says why, and the counts stand where the motors stood. Only the operator's "C" goes on, with
// the step in hand after the first wait of a fresh ramp. Lines that were off already lose
// nothing: a cut counted while the wind was paused stops nothing.
TEST(SteppingLoop, LinesCutFromOutsideWhileACoilWasOnPauseTheWindUntilC) {
    enum class Cut { ByTheGuard, ByTheBox, ByTheGuardWhilePaused };
    const struct {
        const char* name;
        Cut cut;
    } cases[] = {{"the coil guard", Cut::ByTheGuard},
                 {"the box's watchdog", Cut::ByTheBox},
                 {"the coil guard, the wind paused already", Cut::ByTheGuardWhilePaused}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoppableClock clock;
        RecordingPort port{clock};
        RecordingPanel panel;
        Controller ctl{port, clock, panel};
        std::atomic<std::uint64_t> guard_cuts{0};
        ctl.lineGate().watchOutsideCuts(&guard_cuts);
        windTwelveSteps(ctl, panel);
        const bool while_paused = c.cut == Cut::ByTheGuardWhilePaused;
        std::int64_t press_c_at = -1;
        std::size_t writes_at_c = 0;
        panel.on_yield = [&](std::int64_t n, YieldPoint) {
            if (n == 1) {
                ctl.BUILD_BUTTON_KeyPress('H');
            } else if (n == 2) {
                ctl.BUILD_BUTTON_KeyPress('S');
            } else if (n == 5 && while_paused) {
                ctl.BUILD_BUTTON_KeyPress('P');
                press_c_at = 200;
            } else if (n == 100 && while_paused) {
                guard_cuts.fetch_add(1);  // frozen while paused, and cut: nothing was on
                ctl.lineGate().noteContinued();
            } else if (press_c_at < 0 && !panel.message_boxes.empty()) {
                press_c_at = n + 3;
            } else if (n == press_c_at) {
                writes_at_c = port.writes().size();
                ctl.BUILD_BUTTON_KeyPress('C');
            } else if (press_c_at > 0 && n >= press_c_at + 6) {
                ctl.requestStop();
            }
        };
        int waits = 0;
        clock.during_wait = [&](ClockTime) {
            // The fifth step's wait (the first three writes are zeros, then steps 1 to 4).
            if (++waits != 5 || while_paused) {
                return;
            }
            clock.advance(std::chrono::minutes(1));
            if (c.cut == Cut::ByTheBox) {
                port.haltByItself();
            } else {
                guard_cuts.fetch_add(1);
            }
            ctl.lineGate().noteContinued();
        };
        ctl.BUILD_BUTTON_Click();

        const auto writes = port.writes();
        if (while_paused) {
            EXPECT_TRUE(panel.message_boxes.empty());
            EXPECT_FALSE(ctl.pausedByAnOutsideCut());
            ASSERT_GT(writes.size(), writes_at_c);
            EXPECT_NE(writes[writes_at_c].value, 0) << "C went on";
            continue;
        }
        ASSERT_EQ(panel.message_boxes.size(), 1U);
        EXPECT_EQ(panel.message_boxes[0].title, kOutsideCutTitle);
        EXPECT_EQ(panel.message_boxes[0].text, kOutsideCutText);
        // Steps 1 to 4, then zeros only until "C"; then step 5, none skipped, none repeated.
        ASSERT_GT(writes_at_c, 3U + 4U);
        ASSERT_GT(writes.size(), writes_at_c + 2);
        EXPECT_EQ(writes[3 + 3].value, 0x28);
        for (std::size_t i = 3 + 4; i < writes_at_c; ++i) {
            EXPECT_EQ(writes[i].value, 0) << "write " << i << " before C";
        }
        EXPECT_EQ(writes[writes_at_c].value, 0x41) << "step 5 after C";
        EXPECT_EQ(writes[writes_at_c].time - writes[writes_at_c - 1].time,
                  std::chrono::milliseconds(664))
            << "the first wait of a fresh ramp";
        EXPECT_FALSE(ctl.pausedByAnOutsideCut()) << "went on after C";
    }
}

TEST_F(WindingFixture, StopDuringAWaitWritesNothingMoreAndReturns) {
    build(homeAndStart(), 1000, [this](std::int64_t n, YieldPoint) {
        if (n == 10) {
            clock.interrupt();  // shut-down ends the wait of this step
        }
        return false;
    });
    EXPECT_TRUE(ctl.stopRequested());
    EXPECT_FALSE(ctl.loopRunning());
    EXPECT_EQ(port.writes().size(), 3U + 7U);  // the steps of yields 3 to 9
}

TEST_F(WindingFixture, StopAtAYieldEndsTheLoopBeforeTheCarriageActs) {
    build(homeAndStart(), 10);
    EXPECT_EQ(port.writes().size(), 3U + 7U);
    ctl.switchCoilsOff();
    EXPECT_EQ(port.writes().back().value, 0);
    EXPECT_EQ(port.writes().back().address, kPort);
    EXPECT_EQ(ctl.portWrites(), 11);
}

TEST_F(WindingFixture, TurnsThatBeganIdleSaySoAndWindingTurnsDoNot) {
    build({{1, key('H')}, {2, key('S')}, {2 + 49 + 1, key('P')}}, 2 + 49 + 49 + 2);
    using YP = YieldPoint;
    const std::vector<YP>& y = panel.yields;
    EXPECT_EQ(y[0], YP::LoopTurnBeganIdle);  // armed, coils off
    EXPECT_EQ(y[1], YP::LoopTurnBeganIdle);  // homed
    EXPECT_EQ(y[2], YP::WinderStep);
    EXPECT_EQ(y[2 + 48], YP::LoopTurn);
    // "P" in the second revolution: that turn began winding, so its yield is an ordinary one;
    // the next turn begins with the paused winder, writes 0 and says so.
    EXPECT_EQ(y[2 + 49 + 48], YP::LoopTurn);
    EXPECT_EQ(y[2 + 49 + 49], YP::LoopTurnBeganIdle);
}

}  // namespace
}  // namespace keldravost
