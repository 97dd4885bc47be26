// The step box's STEP/DIR mode on the simulated chip: whole coils from the dry run played to a
// CNC shield's drivers, every STEP pulse and DIR change read back from the pins with its cycle
// count, against the program's own steps times the machine's ratio.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "box/box_frames.h"
#include "box/dry_run_steps.h"
#include "box/simulated_box.h"
#include "box/step_dir_lines.h"
#include "port/coil_phase_decoder.h"

namespace keldravost::testing {
namespace {

// The program's own steps on each motor, read from the stream by the same independent phase
// decoder the simulated machine uses.
struct ProgramSteps {
    std::vector<std::int64_t> winder;    // position after each stream entry
    std::vector<std::int64_t> carriage;  // likewise
};

ProgramSteps programSteps(const std::vector<Step>& stream) {
    CoilPhaseDecoder winder;
    CoilPhaseDecoder carriage;
    ProgramSteps steps;
    std::int64_t w = 0;
    std::int64_t c = 0;
    for (const Step& step : stream) {
        const auto wc = winder.feed(step.coils & 0x0F);
        const auto cc = carriage.feed(static_cast<std::uint8_t>(step.coils >> 4));
        EXPECT_FALSE(wc.skipped || cc.skipped) << "the dry run skipped a phase";
        w += wc.steps;
        c += cc.steps;
        steps.winder.push_back(w);
        steps.carriage.push_back(c);
    }
    return steps;
}

// Plays the steps and fails the test if the box refused one or stopped playing.
std::uint64_t playAll(PacedHost& host, SimulatedBox& box, const std::vector<Step>& steps) {
    const std::uint64_t origin = host.play(steps);
    EXPECT_FALSE(box.crashed());
    EXPECT_FALSE(host.stalled()) << "the box stopped playing";
    EXPECT_TRUE(host.errors().empty()) << "the box refused a step";
    return origin;
}

struct Machine {
    const char* name;
    AxisRatioFrame winder;
    AxisRatioFrame carriage;
    const char* delay_ms;
};

// Whole coils, each step's pulses counted in the quiet before the next step's: per step, and
// so per turn and per layer, exactly the program's steps times the ratio.
TEST(StepBoxStepDir, WholeCoilsPutOutExactlyTheProgramsStepsTimesTheRatioOnEachAxis) {
    const std::vector<Machine> machines = {
        // 200 steps x 16 microsteps / 48 = 66 2/3 a winder step; with a 0.05 in lead,
        // 3200 / 0.05 / 1536 = 41 2/3 a carriage step: neither whole.
        {"NEMA 17 at 1/16, 0.05 in lead", {200 * 16, 48}, {3200 * 20, 1536}, "5"},
        // The same at the fastest delay the box takes for it: 54,500 pulses a second together.
        {"NEMA 17 at 1/16, 0.05 in lead, at 2 ms", {200 * 16, 48}, {3200 * 20, 1536}, "2"},
        // 1/8 and a 0.125 in lead: 33 1/3 and 8 1/3.
        {"NEMA 17 at 1/8, 0.125 in lead", {200 * 8, 48}, {1600 * 8, 1536}, "2"},
        // The machine the program was written for, in STEP/DIR: one pulse a step.
        {"48-step motors, full steps, 1/32 in", {48, 48}, {48 * 32, 1536}, "1"},
    };
    for (const Machine& machine : machines) {
        SCOPED_TRACE(machine.name);
        const std::vector<Step> stream = dryRunSteps(shortCoil(machine.delay_ms));
        ASSERT_GT(stream.size(), 1900u);
        const ProgramSteps program = programSteps(stream);

        SimulatedBox box(stepBoxFirmwareElf(), SimulatedBox::Wiring::StepDirDrivers);
        PacedHost host(box);
        host.connect(machineFrames(BOX_MODE_STEP_DIR, machine.winder, machine.carriage));
        const std::uint64_t origin = playAll(host, box, stream);
        box.runFor(20 * kMs);
        ASSERT_TRUE(host.errors().empty());

        const auto& changes = box.pinChanges();
        const AxisRecord winder = readAxis(changes, kWinderStep, kWinderDir);
        const AxisRecord carriage = readAxis(changes, kCarriageStep, kCarriageDir);
        // Checked at each step's moment, when the step before has sent all its pulses and this
        // one's first is a tick away. The box times the steps from the first one's arrival, which
        // the test knows only to within the chip's reading of it: one offset, found once, for
        // the whole wind (an offset cannot hide a step that puts out a pulse too many or few).
        const auto mismatchesFrom = [&](std::uint64_t offset, bool report) {
            std::size_t mismatches = 0;
            for (std::size_t i = 1; i < stream.size(); ++i) {
                if (stream[i].due_us == stream[i - 1].due_us) {
                    continue;  // no wait: nothing can be counted between the two
                }
                const std::uint64_t at =
                    origin + offset +
                    static_cast<std::uint64_t>(stream[i].due_us - stream[0].due_us) * kCyclesPerUs;
                const std::int64_t want_w = exactPulses(
                    program.winder[i - 1], machine.winder.numerator, machine.winder.denominator);
                const std::int64_t want_c =
                    exactPulses(program.carriage[i - 1], machine.carriage.numerator,
                                machine.carriage.denominator);
                const std::int64_t got_w = pulsesBefore(winder, at);
                const std::int64_t got_c = pulsesBefore(carriage, at);
                if (got_w != want_w || got_c != want_c) {
                    if (report && ++mismatches <= 3) {
                        ADD_FAILURE() << "before step " << i << ": winder " << got_w << " of "
                                      << want_w << ", carriage " << got_c << " of " << want_c;
                    }
                    mismatches += report ? 0 : 1;
                }
            }
            return mismatches;
        };
        std::uint64_t offset = 0;
        for (std::uint64_t trial = 0; trial <= 2 * kMs / 10; trial += kCyclesPerUs) {
            if (mismatchesFrom(trial, false) == 0) {
                offset = trial;
                break;
            }
        }
        const std::size_t mismatches = mismatchesFrom(offset, true);

        // Turns and layers: at every 48th winder step the motor's own steps times its
        // microsteps, exactly; at every reversal of the carriage, its count exactly.
        std::size_t checked_turns = 0;
        std::size_t checked_reversals = 0;
        std::int64_t carriage_heading = 0;  // the last move's direction
        for (std::size_t i = 3; i < stream.size(); ++i) {
            if (stream[i].due_us == stream[i - 1].due_us) {
                continue;
            }
            const std::uint64_t at =
                origin + offset +
                static_cast<std::uint64_t>(stream[i].due_us - stream[0].due_us) * kCyclesPerUs;
            if (program.winder[i - 1] % 48 == 0 && program.winder[i - 1] != program.winder[i - 2]) {
                EXPECT_EQ(pulsesBefore(winder, at) * machine.winder.denominator,
                          program.winder[i - 1] * machine.winder.numerator);
                ++checked_turns;
            }
            const std::int64_t move = program.carriage[i - 1] - program.carriage[i - 2];
            if (move != 0) {
                if (move * carriage_heading < 0) {
                    // The layer ended one step before this one turned back.
                    EXPECT_EQ(pulsesBefore(carriage, at),
                              exactPulses(program.carriage[i - 1], machine.carriage.numerator,
                                          machine.carriage.denominator));
                    ++checked_reversals;
                }
                carriage_heading = move;
            }
        }
        EXPECT_EQ(mismatches, 0u);
        EXPECT_GE(checked_turns, 39u);
        EXPECT_GE(checked_reversals, 1u) << "the coil has more than one layer";

        // The whole wind, and the DIR changes: one for every reversal of the carriage.
        EXPECT_EQ(pulsesBefore(winder, UINT64_MAX),
                  exactPulses(program.winder.back(), machine.winder.numerator,
                              machine.winder.denominator));
        EXPECT_EQ(pulsesBefore(carriage, UINT64_MAX),
                  exactPulses(program.carriage.back(), machine.carriage.numerator,
                              machine.carriage.denominator));
        EXPECT_EQ(winder.dir_changes, 0) << "the winder only ever turns forward";
        EXPECT_GE(carriage.dir_changes, static_cast<int>(checked_reversals));

        // Every driver's timing, in cycles.
        for (const AxisRecord* axis : {&winder, &carriage}) {
            EXPECT_GE(axis->shortest_high, kStepHighCycles);
            EXPECT_GE(axis->shortest_low, kStepLowCycles);
            if (axis->dir_changes > 0) {
                EXPECT_GE(axis->shortest_dir_setup, kDirSetupCycles);
            }
            EXPECT_EQ(axis->dir_changed_while_high, 0);
            EXPECT_EQ(axis->steps_while_disabled, 0) << "a pulse the disabled driver would lose";
        }
        EXPECT_NE(box.coils() & kEnable, 0) << "the wind's last 0 disables the drivers";
    }
}

// Within one steady step the pulses fall evenly over its wait, and each step's first pulse on its
// moment: every gap within a tick of the wait divided by the step's pulses, the first pulses of
// two steps a wait apart within a tick (the box's moments are not on the pins; the step before's
// is the reference), whatever the step's place in the wind. What may hold a pulse back beside
// the tick's rounding: the step compare, the receive interrupt and the main loop's short looks
// with interrupts off (the inputs' poll, some 60 cycles), and with both axes moving the other
// axis's pulse interrupt. The wind's first step is left out: its next step has not come
// when it starts, and its pulses spread over a guess. The last step before the coils go off is
// spaced as the others, whether the 0 waits a step of its own or comes at once (a pause, a wind's
// end): the drivers are disabled after its last pulse, not before it nor by hurrying the pulses.
TEST(StepBoxStepDir, AStepsPulsesAreSpreadEvenlyOverItsWaitFromItsMoment) {
    struct Case {
        const char* name;
        std::int64_t wait_us;
        bool carriage_too;          // both motors step every step
        std::int64_t off_after_us;  // the 0 after the last step
    };
    const Case cases[] = {
        {"4 ms, a 0 after a wait of its own", 4000, false, 4000},
        {"4 ms, a 0 at once", 4000, false, 0},
        {"2 ms, the fastest the box takes, a 0 at once", 2000, false, 0},
        {"2 ms, both motors, a 0 at once", 2000, true, 0},
        {"4 ms, both motors, a 0 after a wait of its own", 4000, true, 4000},
    };
    const AxisRatioFrame ratios[2] = {{200 * 16, 48}, {3200 * 20, 1536}};
    constexpr int kSteps = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedBox box(stepBoxFirmwareElf(), SimulatedBox::Wiring::StepDirDrivers);
        PacedHost host(box);
        host.connect(machineFrames(BOX_MODE_STEP_DIR, ratios[0], ratios[1]));
        // Phases 1 2 4 8 over and over, on the winder, or on both.
        std::vector<Step> steps;
        for (int i = 0; i < kSteps; ++i) {
            const auto phase = static_cast<std::uint8_t>(1u << (i % 4));
            steps.push_back({i * c.wait_us, static_cast<std::uint8_t>(
                                                c.carriage_too ? phase | phase << 4 : phase)});
        }
        steps.push_back({(kSteps - 1) * c.wait_us + c.off_after_us, 0});
        playAll(host, box, steps);
        box.runFor(10 * kMs);
        EXPECT_NE(box.coils() & kEnable, 0) << "the 0 disables the drivers";
        const std::uint64_t wobble = (c.carriage_too ? 11 : 5) * kCyclesPerUs;
        const std::uint64_t tolerance = kTick + wobble;
        const AxisRecord axes[2] = {readAxis(box.pinChanges(), kWinderStep, kWinderDir),
                                    readAxis(box.pinChanges(), kCarriageStep, kCarriageDir)};
        for (int a = 0; a < (c.carriage_too ? 2 : 1); ++a) {
            SCOPED_TRACE(a == 0 ? "winder" : "carriage");
            const AxisRecord& axis = axes[a];
            const auto before = [&](int step) {
                return static_cast<std::size_t>(
                    exactPulses(step, ratios[a].numerator, ratios[a].denominator));
            };
            ASSERT_EQ(axis.rising.size(), before(kSteps));
            EXPECT_EQ(axis.steps_while_disabled, 0);
            double worst_gap = 0;
            double worst_start = 0;
            for (int step = 1; step < kSteps; ++step) {
                const std::size_t first = before(step);
                const std::size_t end = before(step + 1);
                const double even = static_cast<double>(c.wait_us * kCyclesPerUs) /
                                    static_cast<double>(end - first);
                for (std::size_t i = first; i + 1 < end; ++i) {
                    const auto gap = static_cast<double>(axis.rising[i + 1] - axis.rising[i]);
                    worst_gap = std::max(worst_gap, std::abs(gap - even));
                }
                if (step >= 2) {
                    const auto apart =
                        static_cast<double>(axis.rising[first] - axis.rising[before(step - 1)]);
                    worst_start =
                        std::max(worst_start,
                                 std::abs(apart - static_cast<double>(c.wait_us * kCyclesPerUs)));
                }
            }
            EXPECT_LT(worst_gap, static_cast<double>(tolerance)) << "in cycles";
            EXPECT_LT(worst_start, static_cast<double>(tolerance)) << "in cycles";
        }
    }
}

// Until a hello names the mode, and after any reset, every line is an input and the wiring's
// resistors hold it: a pull-up on ENABLE keeps the drivers off.
TEST(StepBoxStepDir, LinesStayInputsUntilTheModeIsNamedAndAfterAReset) {
    SimulatedBox box(stepBoxFirmwareElf(), SimulatedBox::Wiring::StepDirDrivers);
    box.runFor(5 * kMs);
    EXPECT_EQ(box.driven(), 0) << "a line driven at power-up";
    EXPECT_EQ(box.coils(), kEnable);

    // A hello alone names nothing: a step is refused and nothing is driven.
    PacedHost host(box);
    host.connect({});
    box.send(host.step(0x11, 10, true));
    box.runUntilSent();
    box.runFor(2 * kMs);
    host.poll();
    EXPECT_EQ(box.driven(), 0);
    EXPECT_EQ(host.errors(), std::vector<std::uint8_t>{BOX_ERROR_NO_MODE});

    // Named: the shield's five lines driven, ENABLE high until a step comes.
    host.connect(machineFrames(BOX_MODE_STEP_DIR, {200 * 16, 48}, {3200 * 20, 1536}));
    EXPECT_EQ(box.driven(), kStepDirLines);
    EXPECT_NE(box.coils() & kEnable, 0);
    const BoxMessage* reply = host.last(BOX_MACHINE_REPLY);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->values[0], BOX_MODE_STEP_DIR);
    EXPECT_EQ(box_unpack12(&reply->values[1]) * 100u, BOX_PULSE_RATE_ONE_AXIS);

    box.send(host.step(0x11, 10, true));
    box.runUntilSent();
    box.runFor(2 * kMs);
    EXPECT_EQ(box.coils() & kEnable, 0) << "a coil on enables the drivers";

    box.reset();
    EXPECT_EQ(box.driven(), 0);
    EXPECT_NE(box.coils() & kEnable, 0) << "the reset leaves ENABLE to its pull-up";
    box.runFor(5 * kMs);
    EXPECT_EQ(box.driven(), 0) << "the restarted firmware drove a line before being told";
}

// Coils off is ENABLE high, whatever switches them off: the pause's and the end's 0 (after
// the pulses owed have gone out), the all-off byte and the watchdog (at once).
TEST(StepBoxStepDir, EveryWayOfSwitchingTheCoilsOffDisablesTheDrivers) {
    struct Case {
        const char* name;
        const char* keys;
        enum { StreamsZero, AllOffByte, HostFallsSilent } how;
    };
    const std::vector<Case> cases = {
        {"P mid-wind", "H S:300 P", Case::StreamsZero},
        {"T mid-wind", "H S:300 T", Case::StreamsZero},
        {"all-off byte mid-wind", "H S", Case::AllOffByte},
        {"watchdog mid-wind", "H S", Case::HostFallsSilent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Step> stream = dryRunSteps(shortCoil("5", c.keys, "10"));
        if (c.how != Case::StreamsZero) {
            stream.resize(300);  // cut off mid-wind, coils on
            ASSERT_NE(stream.back().coils, 0);
        }
        SimulatedBox box(stepBoxFirmwareElf(), SimulatedBox::Wiring::StepDirDrivers);
        PacedHost host(box);
        host.connect(machineFrames(BOX_MODE_STEP_DIR, {200 * 16, 48}, {3200 * 20, 1536}));
        const std::uint64_t origin = playAll(host, box, stream);
        std::uint64_t off_from = 0;
        std::uint64_t within = 0;
        if (c.how == Case::StreamsZero) {
            // The first 0 after a coil was on: the key's.
            const auto on = std::find_if(stream.begin(), stream.end(),
                                         [](const Step& s) { return s.coils != 0; });
            const auto zero =
                std::find_if(on, stream.end(), [](const Step& s) { return s.coils == 0; });
            ASSERT_NE(zero, stream.end());
            off_from =
                origin + static_cast<std::uint64_t>(zero->due_us - stream[0].due_us) * kCyclesPerUs;
            // The last step's pulses still owed (a key's 0 follows its step at once), spaced as
            // when running: over a wait like the step's own, its last pulse a spacing before the
            // end of it.
            ASSERT_GE(zero - stream.begin(), 2);
            ASSERT_EQ(zero->due_us, (zero - 1)->due_us) << "the key's 0 has no wait of its own";
            const auto last_wait_us =
                static_cast<std::uint64_t>((zero - 1)->due_us - (zero - 2)->due_us);
            within = last_wait_us * kCyclesPerUs;
        } else if (c.how == Case::AllOffByte) {
            box.send(BOX_ALL_OFF);
            box.runUntilSent();
            off_from = box.delivered().back().cycle;
            within = SimulatedBox::cyclesPerByte() + 50 * kCyclesPerUs;
        } else {
            off_from = box.delivered().back().cycle;
            within = (BOX_WATCHDOG_MS + 15) * kMs;
        }
        box.runFor(within + 300 * kMs);
        const auto& changes = box.pinChanges();
        std::uint64_t disabled_at = 0;
        for (const auto& change : changes) {
            if (change.cycle >= off_from && (change.coils & kEnable) != 0) {
                disabled_at = change.cycle;
                break;
            }
        }
        ASSERT_NE(disabled_at, 0u) << "ENABLE never went high";
        EXPECT_LE(disabled_at - off_from, within);
        if (c.how == Case::HostFallsSilent) {
            EXPECT_GE(disabled_at - off_from, BOX_WATCHDOG_MS * kMs);
        }
        EXPECT_NE(box.coils() & kEnable, 0);
        EXPECT_EQ(box.coils() & (kWinderStep | kCarriageStep), 0);
        const AxisRecord winder = readAxis(changes, kWinderStep, kWinderDir);
        EXPECT_EQ(winder.steps_while_disabled, 0);
    }
}

// A phase change no motor can follow halts the box, as a bad frame does: nothing of it plays.
TEST(StepBoxStepDir, APhaseChangeThatIsNotOneStepHaltsTheBox) {
    struct Case {
        const char* name;
        std::uint8_t from;
        std::uint8_t to;
        std::uint8_t axis;
    };
    const std::vector<Case> cases = {
        {"winder skips a phase", 0x01, 0x04, 0},
        {"winder opposite coils", 0x01, 0x05, 0},
        {"carriage skips a phase", 0x21, 0x81, 1},
        {"carriage three coils", 0x11, 0x71, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedBox box(stepBoxFirmwareElf(), SimulatedBox::Wiring::StepDirDrivers);
        PacedHost host(box);
        host.connect(machineFrames(BOX_MODE_STEP_DIR, {200 * 16, 48}, {3200 * 20, 1536}));
        box.send(host.step(c.from, 10, true));
        box.send(host.step(c.to, 2500));
        box.runUntilSent();
        box.runFor(10 * kMs);
        host.poll();
        const std::size_t pulses_of_first =
            readAxis(box.pinChanges(), kWinderStep, kWinderDir).rising.size() +
            readAxis(box.pinChanges(), kCarriageStep, kCarriageDir).rising.size();
        box.runFor(20 * kMs);
        const std::vector<std::uint8_t> errors = host.errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], BOX_ERROR_PHASE);
        const BoxMessage* error = host.last(BOX_ERROR);
        EXPECT_EQ(error->values[1], c.axis);
        EXPECT_NE(box.coils() & kEnable, 0) << "halted with the drivers enabled";
        EXPECT_EQ(readAxis(box.pinChanges(), kWinderStep, kWinderDir).rising.size() +
                      readAxis(box.pinChanges(), kCarriageStep, kCarriageDir).rising.size(),
                  pulses_of_first);
    }
}

}  // namespace
}  // namespace keldravost::testing
