// The program's step box back end against the simulated box on a pseudo-terminal, at real-time
// pace: what reaches the box's lines, in what order, and what the operator is told when the box
// cannot be used. Timing is asserted only as ordering and generous bounds (a loaded computer
// may run the simulated box slower than real time); the timing itself is measured in bench/.

#include <poll.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/program_run.h"
#include "app/signalled_programs.h"
#include "box/box_frames.h"
#include "box/key_reach.h"
#include "box/pty_box.h"
#include "box/step_dir_lines.h"
#include "engine/engine.h"
#include "engine/key_script.h"
#include "engine/scripted_wind.h"
#include "port/box/box_port.h"
#include "port/port_back_ends.h"
#include "support/entries_with.h"
#include "support/recording_port.h"

namespace keldravost::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

const std::vector<std::string> kShortCoil = {"--core", "0.25",    "--length", "0.1",     "--gauge",
                                             "30",     "--turns", "10",       "--delay", "1"};

std::filesystem::path scratchDir(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() /
               ("keldravost-box-" + name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::vector<std::uint8_t> traceBytes(const std::filesystem::path& csv) {
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);  // header
    std::vector<std::uint8_t> bytes;
    while (std::getline(in, line)) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(line.find(',') + 1))));
    }
    return bytes;
}

// The byte sequence with repeats folded: what the lines show.
std::vector<std::uint8_t> lineChanges(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> changes;
    std::uint8_t lines = 0;
    for (const std::uint8_t byte : bytes) {
        if (byte != lines) {
            changes.push_back(byte);
            lines = byte;
        }
    }
    return changes;
}

std::vector<std::uint8_t> coilsOf(const std::vector<SimulatedBox::PinChange>& steps) {
    std::vector<std::uint8_t> coils;
    for (const auto& step : steps) {
        coils.push_back(step.coils);
    }
    return coils;
}

// Waits (in real time, generously) until the box's lines satisfy done.
template <typename Done>
bool waitFor(const PtyBox& box, Done done, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done(box)) {
            return true;
        }
        std::this_thread::sleep_for(2ms);
    }
    return done(box);
}

// Both ends frame with one function into a buffer of the longest frame's size: a count past
// the protocol's longest frame is cut to it, never written past the buffer.
TEST(BoxFrameEncoding, NeverWritesPastTheLongestFrame) {
    const std::uint8_t values[BOX_MAX_CHARS + 6] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    for (const std::uint8_t count : {0, 1, BOX_MAX_CHARS, BOX_MAX_CHARS + 1, BOX_MAX_CHARS + 6}) {
        std::uint8_t out[BOX_MAX_CHARS + 3 + 4];
        std::fill(std::begin(out), std::end(out), 0xEE);
        const std::uint8_t n = box_encode_frame(BOX_STEP, values, count, out);
        const int taken = std::min<int>(count, BOX_MAX_CHARS);
        EXPECT_EQ(n, taken + 3) << int{count};
        for (std::size_t i = BOX_MAX_CHARS + 3; i < sizeof out; ++i) {
            EXPECT_EQ(out[i], 0xEE) << "byte " << i << " written for a count of " << int{count};
        }
    }
}

TEST(StepBoxLink, AWindThroughTheBoxPlaysTheDryRunsBytesInOrderAndEndsOff) {
    const auto scratch = scratchDir("wind");
    std::vector<std::string> dry = {"wind", "--dry-run", "--trace", (scratch / "dry").string()};
    dry.insert(dry.end(), kShortCoil.begin(), kShortCoil.end());
    ASSERT_EQ(runKeldravost(dry, scratch).exit_code, 0);

    PtyBox box;
    std::vector<std::string> real = {"wind", "--port", "box:" + box.terminal(), "--trace",
                                     (scratch / "box").string()};
    real.insert(real.end(), kShortCoil.begin(), kShortCoil.end());
    const ProgramRun run = runKeldravost(real, scratch);
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const auto dry_bytes = traceBytes(scratch / "dry.csv");
    ASSERT_GT(dry_bytes.size(), 400u);
    EXPECT_EQ(traceBytes(scratch / "box.csv"), dry_bytes);
    // What the box said of its own timing: in the summary and as a remark in the dump (the CSV
    // file keeps to its two columns).
    EXPECT_THAT(run.out, HasSubstr("step box: "));
    EXPECT_THAT(run.out, HasSubstr(" steps played more than one 4 us tick after their time"));
    EXPECT_THAT(readWholeFile(scratch / "box.vcd"),
                ::testing::ContainsRegex("\\$comment step box: [0-9]+ steps played more than one "
                                         "4 us tick after their time \\$end"));
    EXPECT_THAT(readWholeFile(scratch / "box.csv"), ::testing::Not(HasSubstr("step box")));
    // The box's own pins, recorded by the simulator: every change of the wind, in order.
    waitFor(box,
            [&](const PtyBox& b) { return b.steps().size() >= lineChanges(dry_bytes).size(); });
    EXPECT_EQ(coilsOf(box.steps()), lineChanges(dry_bytes));
    EXPECT_EQ(box.coils(), 0);
    std::filesystem::remove_all(scratch);
}

TEST(StepBoxLink, ProbeReportsTheBoxItsStatusLineAndRoundTrip) {
    const auto scratch = scratchDir("probe");
    PtyBox box;
    const ProgramRun run = runKeldravost({"probe", "--port", "box:" + box.terminal()}, scratch);
    EXPECT_EQ(run.exit_code, 1) << "nothing pulls the status line low: no powered machine";
    EXPECT_THAT(run.out, HasSubstr("firmware:        " + std::to_string(BOX_FIRMWARE_MAJOR) + "." +
                                   std::to_string(BOX_FIRMWARE_MINOR)));
    EXPECT_THAT(run.out, HasSubstr("protocol:        " + std::to_string(BOX_PROTOCOL_VERSION)));
    EXPECT_THAT(run.out, HasSubstr("round trip:"));
    EXPECT_THAT(run.out, HasSubstr("late steps:      0 played more than one tick after"));
    EXPECT_THAT(run.out, HasSubstr("horizon:"));
    EXPECT_THAT(run.out, HasSubstr("BAD CONNECTION"));
    // Probing only looks: no line was driven at any moment (on a CNC shield a low ENABLE would
    // have powered both drivers).
    EXPECT_THAT(run.out, HasSubstr("lines now:       inputs, held off by the board"));
    EXPECT_EQ(box.drivenEver(), 0);
    std::filesystem::remove_all(scratch);
}

// A wire that damages, loses or repeats a frame once, either way, mid-wind: `wind` ends as the
// dry run does, every byte of it on the box's lines once and in order; steps sent again are
// told, as a sign of the cable.
TEST(StepBoxLink, AWindOverABadMomentOfTheWirePlaysEveryStepOnce) {
    const auto scratch = scratchDir("bad-moment");
    std::vector<std::string> dry = {"wind", "--dry-run", "--trace", (scratch / "dry").string()};
    dry.insert(dry.end(), kShortCoil.begin(), kShortCoil.end());
    ASSERT_EQ(runKeldravost(dry, scratch).exit_code, 0);
    const auto dry_bytes = traceBytes(scratch / "dry.csv");

    using Kind = LineFault::Kind;
    using Direction = SimulatedBox::Direction;
    struct Case {
        const char* what;
        Direction direction;
        LineFault fault;
        bool steps_sent_again;  // and the operator told, once the wind is over
    };
    const std::vector<Case> cases = {
        {"a step frame damaged",
         Direction::HostToBox,
         {Kind::Damage, BOX_STEP, 100, 1, 3, 1, 0x02},
         true},
        {"a step frame lost", Direction::HostToBox, {Kind::Drop, BOX_STEP, 100}, true},
        {"a step frame carried twice", Direction::HostToBox, {Kind::Repeat, BOX_STEP, 100}, false},
        {"a status question damaged",
         Direction::HostToBox,
         {Kind::Damage, BOX_STATUS, 0, 1, 1},
         false},
        {"a played report damaged",
         Direction::BoxToHost,
         {Kind::Damage, BOX_PLAYED, 50, 1, 1},
         false},
        {"a status reply cut short",
         Direction::BoxToHost,
         {Kind::Drop, BOX_STATUS_REPLY, 0, 1, 4},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtyBox box;
        box.addFault(c.direction, c.fault);
        std::vector<std::string> args = {"wind", "--port", "box:" + box.terminal(), "--trace",
                                         (scratch / "box").string()};
        args.insert(args.end(), kShortCoil.begin(), kShortCoil.end());
        const ProgramRun run = runKeldravost(args, scratch);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(box.faultHits(c.direction), 1) << "the fault never struck";
        EXPECT_EQ(run.err.find("steps were sent again") != std::string::npos, c.steps_sent_again)
            << run.err;
        EXPECT_EQ(traceBytes(scratch / "box.csv"), dry_bytes);
        waitFor(box,
                [&](const PtyBox& b) { return b.steps().size() >= lineChanges(dry_bytes).size(); });
        EXPECT_EQ(coilsOf(box.steps()), lineChanges(dry_bytes));
        EXPECT_EQ(box.coils(), 0);
    }
    std::filesystem::remove_all(scratch);
}

// The window's engine on the box: "P" and "T" typed while winding stop the lines within the
// horizon and one more step, counted in steps the box played after the key was posted (a count
// does not depend on how fast the computer is).
TEST(StepBoxLink, PauseAndEndTakeEffectWithinTheHorizonAndOneStep) {
    PtyBox box;
    BoxPort back_end(box.terminal());
    ASSERT_TRUE(back_end.connect()) << back_end.connectionProblem(0);
    Engine engine(back_end, back_end.clock(), "Linux");
    engine.start();
    auto post = [&](EngineCommand::Kind kind, std::int16_t value = 0) {
        EngineCommand command;
        command.kind = kind;
        command.value = value;
        ASSERT_TRUE(engine.post(command));
    };
    post(EngineCommand::Kind::InitialiseConstants);
    post(EngineCommand::Kind::SelectMotorMode, 0);
    EngineCommand calculate;
    calculate.kind = EngineCommand::Kind::Calculate;
    calculate.entries = entriesWith({{Entry::LENGTH, "1.0"},
                                     {Entry::WIRE_GAUGE, "30"},
                                     {Entry::WINDINGS, "2000"},
                                     {Entry::DELAY, "1"}});
    ASSERT_TRUE(engine.post(calculate));
    post(EngineCommand::Kind::Build);
    post(EngineCommand::Kind::Key, 'H');
    post(EngineCommand::Kind::Key, 'S');

    // Past the start ramp (about 1.2 s at 1 ms): steps a millisecond apart.
    ASSERT_TRUE(waitFor(box, [](const PtyBox& b) { return b.steps().size() > 200; }))
        << back_end.connectionProblem(0);
    for (const char key : {'P', 'T'}) {
        SCOPED_TRACE(std::string("key ") + key);
        if (key == 'T') {
            post(EngineCommand::Kind::Key, 'C');
            const std::size_t resumed_from = box.steps().size();
            ASSERT_TRUE(waitFor(box, [&](const PtyBox& b) {
                return b.steps().size() > resumed_from + 100;
            })) << back_end.connectionProblem(0);
        }
        // Counted from just after the key is posted: a pause of this thread between posting
        // and counting can only make the count smaller, never flaky.
        post(EngineCommand::Kind::Key, key);
        const std::uint64_t key_cycle = box.cycleNow();
        ASSERT_TRUE(waitFor(
            box, [](const PtyBox& b) { return b.coils() == 0; }, 5s));
        // At 1 ms a step, the steps within the horizon queued, one more sent before the key's
        // yield, and the one playing.
        EXPECT_LE(stepsPlayedAfterKey(box.steps(), key_cycle),
                  mostStepsAfterKey(back_end.largestHorizon(), 1ms));
        // And they stay off.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(box.coils(), 0);
        if (key == 'P') {
            // The paused machine writes 0 on every turn of its loop; the box hears a word within
            // half its watchdog time, and no more (the lines are off, nothing is queued).
            const std::size_t heard_before = box.delivered().size();
            constexpr auto kPaused = 2s;
            std::this_thread::sleep_for(kPaused);
            const auto heard = box.delivered();
            std::size_t words = 0;
            for (std::size_t i = heard_before; i < heard.size(); ++i) {
                words += (heard[i].byte & BOX_FRAME_START) != 0 || heard[i].byte < BOX_CHAR;
            }
            const auto half_watchdog = std::chrono::milliseconds(patientStepBoxWatchdogMs() / 2);
            EXPECT_LE(words, static_cast<std::size_t>(kPaused / half_watchdog) + 1);
            EXPECT_EQ(box.coils(), 0);
        }
    }
    engine.shutdown();
    EXPECT_EQ(box.coils(), 0);
}

// While the machine stands idle (homed, or paused) nothing reads the link, so the box's word
// about its last step before the wait is read only when the operator's next key starts the
// motors again: the first step still goes out after its own wait, not after the idle time too.
TEST(StepBoxLink, TheFirstStepAfterAnIdleMachineWaitsOnlyItsOwnWait) {
    PtyBox box;
    BoxPort back_end(box.terminal());
    ASSERT_TRUE(back_end.connect()) << back_end.connectionProblem(0);
    back_end.out32(0x378, 0);  // the coils held off, as "H" and "P" do; the box plays it at once
    std::this_thread::sleep_for(3s);  // the operator takes a while; nothing reads the link

    const ClockTime due = back_end.clock().now() + 50ms;
    ASSERT_TRUE(back_end.clock().sleepUntil(due));
    const std::uint64_t sent_at = box.cycle();
    back_end.out32At(0x378, 0x11, due);
    ASSERT_TRUE(waitFor(box, [](const PtyBox& b) { return !b.steps().empty(); }));
    EXPECT_LT(box.steps().front().cycle - sent_at, SimulatedBox::kCyclesPerSecond)
        << "the step waited for the idle time as well";
    back_end.out32(0x378, 0);
}

// A coil of 2000 turns at 1 ms, far longer than a test lets it run, wound by the keys.
ScriptedWindSetup longCoilAt1ms(const char* keys) {
    ScriptedWindSetup setup;
    setup.entries = entriesWith({{Entry::LENGTH, "1.0"},
                                 {Entry::WIRE_GAUGE, "30"},
                                 {Entry::WINDINGS, "2000"},
                                 {Entry::DELAY, "1"}});
    setup.keys = parseKeyScript(keys).keys;
    return setup;
}

// A paused wind's loop turns without a step, writing 0 on each turn; the lines are off already
// and nothing is queued, so the box hears only what its watchdog needs: a word within half its
// time, not a frame for every turn (a wound-up link is a late "C").
TEST(StepBoxLink, APauseSendsTheBoxOnlyWhatItsWatchdogNeeds) {
    PtyBox box;
    BoxPort back_end(box.terminal());
    ASSERT_TRUE(back_end.connect());
    const ScriptedWindSetup setup = longCoilAt1ms("H S:200 P:2000 C:200 T");
    const ScriptedWindOutcome outcome = runScriptedWind(back_end, back_end.clock(), setup);
    ASSERT_NE(outcome.end, WindEnd::Stopped) << back_end.connectionProblem(0);
    waitFor(box, [](const PtyBox& b) { return b.coils() == 0; });

    // The host's words in order: frames (a step's coil byte with it) and single bytes.
    struct Word {
        std::uint64_t cycle;
        bool step;
        std::uint8_t coils;
    };
    std::vector<Word> words;
    box_reader reader{};
    box_reader_reset(&reader);
    std::uint64_t began = 0;
    for (const SimulatedBox::Received& byte : box.delivered()) {
        if ((byte.byte & BOX_FRAME_START) != 0) {
            began = byte.cycle;
        }
        std::uint8_t code = 0;
        std::uint8_t detail = 0;
        switch (box_reader_feed(&reader, byte.byte, &code, &detail)) {
            case BOX_READ_FRAME: {
                const bool step = reader.type == BOX_STEP || reader.type == BOX_STEP_START;
                words.push_back(
                    {began, step, step ? box_step_coils(reader.values) : std::uint8_t{0}});
                break;
            }
            case BOX_READ_SINGLE:
                words.push_back({byte.cycle, false, 0});
                break;
            default:
                break;
        }
    }
    // The pause: from the first 0 after the motors ran to the next step that moves them.
    std::size_t first_off = 0;
    while (first_off < words.size() && !(words[first_off].step && words[first_off].coils == 0 &&
                                         first_off > 0 && words[first_off - 1].coils != 0)) {
        ++first_off;
    }
    ASSERT_LT(first_off, words.size());
    std::size_t moving_again = first_off + 1;
    while (moving_again < words.size() &&
           !(words[moving_again].step && words[moving_again].coils != 0)) {
        ++moving_again;
    }
    ASSERT_LT(moving_again, words.size()) << "\"C\" wound on";
    const std::uint64_t paused_cycles = words[moving_again].cycle - words[first_off].cycle;
    const std::uint64_t half_watchdog_cycles =
        patientStepBoxWatchdogMs() / 2 * (SimulatedBox::kCyclesPerSecond / 1000);
    const std::size_t heard = moving_again - first_off - 1;
    EXPECT_LE(heard, paused_cycles / half_watchdog_cycles + 1)
        << "over " << paused_cycles / (SimulatedBox::kCyclesPerSecond / 1000) << " ms";
}

TEST(StepBoxLink, ABoxThatStopsAnsweringEndsTheWindAndSaysSo) {
    PtyBox box;
    BoxPort back_end(box.terminal());
    ASSERT_TRUE(back_end.connect());
    const ScriptedWindSetup setup = longCoilAt1ms("H S");
    std::thread freezer([&] {
        waitFor(box, [](const PtyBox& b) { return b.steps().size() > 60; });
        box.freeze(true);
    });
    const ScriptedWindOutcome outcome = runScriptedWind(back_end, back_end.clock(), setup);
    freezer.join();
    EXPECT_EQ(outcome.end, WindEnd::Stopped);
    EXPECT_THAT(back_end.connectionProblem(0), HasSubstr("stopped answering"));
    EXPECT_THAT(back_end.connectionProblem(0), HasSubstr(box.terminal()));
    EXPECT_THAT(back_end.connectionProblem(0), HasSubstr("watchdog"));
}

// `wind` ended by its box, not by a signal: exit 1 ("the writes went nowhere") with the box's own
// words, and no signal claimed that never came.
TEST(StepBoxLink, AWindTheBoxEndsExitsOneWithTheBoxsWordsAndNoSignal) {
    const auto scratch = scratchDir("ended");
    struct Case {
        const char* what;
        std::function<void(PtyBox&)> end_it;
        const char* said;
        bool box_runs;  // a frozen box keeps its lines as they were
    };
    const std::vector<Case> cases = {
        {"the box stops answering", [](PtyBox& b) { b.freeze(true); }, "stopped answering", false},
        // Another program's all-off on the same wire (its guard process, say): the box halts.
        {"the box halts", [](PtyBox& b) { b.sendFromHost({BOX_ALL_OFF}); }, "stopped taking steps",
         true},
        // Every step frame from here on damaged, those sent again too: the box gives up.
        {"the link stays bad",
         [](PtyBox& b) {
             b.addFault(SimulatedBox::Direction::HostToBox,
                        {LineFault::Kind::Damage, BOX_STEP, 0, 1'000'000, 2, 1, 0x01});
         },
         "times in a row for a step the link kept damaging", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtyBox box;
        std::vector<std::string> args = {"wind", "--port", "box:" + box.terminal()};
        args.insert(args.end(), kShortCoil.begin(), kShortCoil.end());
        std::thread ender([&] {
            waitFor(box, [](const PtyBox& b) { return b.steps().size() > 60; });
            c.end_it(box);
        });
        const ProgramRun run = runKeldravost(args, scratch);
        ender.join();
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_THAT(run.err, HasSubstr(c.said));
        EXPECT_THAT(run.err, HasSubstr(box.terminal()));
        EXPECT_THAT(run.err, ::testing::Not(HasSubstr("signal")));
        EXPECT_THAT(run.out, HasSubstr("ended: the port failed"));
        if (c.box_runs) {
            EXPECT_TRUE(waitFor(box, [](const PtyBox& b) { return b.coils() == 0; }));
        }
    }
    std::filesystem::remove_all(scratch);
}

// The frames of one type the box has sent so far.
std::vector<BoxMessage> framesSent(const PtyBox& box, std::uint8_t type) {
    MessageReader reader;
    std::vector<BoxMessage> found;
    for (BoxMessage& message : reader.read(box.sent())) {
        if (message.type == type) {
            found.push_back(std::move(message));
        }
    }
    return found;
}

// Stopped mid-wind with Ctrl+Z and continued, `wind` goes on as on a parallel port: the box,
// halted by the stop's all-off, is greeted again, the step in hand waits a fresh ramp, and the
// wind ends as the dry run does. The lines are off while the program stands.
TEST(StepBoxLink, AStopAndContinueMidWindWindsOnAfterANewHelloAsTheDryRunDoes) {
    const auto scratch = scratchDir("stop");
    std::vector<std::string> dry = {"wind", "--dry-run", "--trace", (scratch / "dry").string()};
    dry.insert(dry.end(), kShortCoil.begin(), kShortCoil.end());
    ASSERT_EQ(runKeldravost(dry, scratch).exit_code, 0);
    const auto dry_bytes = traceBytes(scratch / "dry.csv");
    const auto dry_changes = lineChanges(dry_bytes);

    PtyBox box;
    std::vector<std::string> args = {"wind", "--port", "box:" + box.terminal(), "--trace",
                                     (scratch / "box").string()};
    args.insert(args.end(), kShortCoil.begin(), kShortCoil.end());
    // In a process group of its own, with this test as its parent in another: a stop signal to
    // a group with no such parent (ctest starts each test in a session of its own) is dropped
    // by the kernel.
    const pid_t child = startKeldravost(args, scratch, [] { setpgid(0, 0); });
    // Past the start ramp: a step a millisecond, several queued in the box.
    ASSERT_TRUE(waitFor(box, [](const PtyBox& b) { return b.steps().size() > 100; }));
    kill(child, SIGTSTP);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status;
    ASSERT_TRUE(waitFor(box, [](const PtyBox& b) { return b.coils() == 0; }))
        << "stopped with a coil on";
    // By the stop's own all-off byte (no frame holds a 0), not by the box's watchdog.
    const auto delivered = box.delivered();
    EXPECT_TRUE(std::any_of(delivered.begin(), delivered.end(), [](const auto& byte) {
        return byte.byte == BOX_ALL_OFF;
    })) << "Ctrl+Z sent no all-off byte";
    const auto at_stop = box.steps();
    ASSERT_GE(at_stop.size(), 2u);
    kill(child, SIGCONT);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << readWholeFile(scratch / "stderr");
    EXPECT_EQ(traceBytes(scratch / "box.csv"), dry_bytes);
    EXPECT_TRUE(waitFor(box, [](const PtyBox& b) { return b.coils() == 0; }));
    EXPECT_EQ(framesSent(box, BOX_HELLO_REPLY).size(), 2u) << "said hello again";
    EXPECT_TRUE(framesSent(box, BOX_LINES_OFF).empty()) << "the watchdog had to act";

    // The pins: the dry run's changes up to the stop, its 0, then every one of the rest to the
    // end. The all-off dropped what was queued (at most the horizon's worth), and those steps
    // were sent again after the new hello, before the step in hand: no step is lost, or the
    // motors would stand a phase or two behind what the program counts.
    auto pins = coilsOf(box.steps());
    const std::size_t before = at_stop.size() - 1;
    ASSERT_GT(pins.size(), before + 1);
    EXPECT_EQ(pins[before], 0);
    pins.erase(pins.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(pins, dry_changes);
    std::filesystem::remove_all(scratch);
}

// Frozen mid-wind by SIGSTOP, which no handler sees, `wind` has its lines switched off by
// somebody it did not ask: its coil guard after a short grace, or, with no guard left, the box's
// own watchdog. The motors lost their holding current, so when continued it winds on no further:
// it ends paused there, says so, and exits with the code for it.
TEST(StepBoxLink, AWindFrozenAndContinuedEndsPausedWithTheCoilsOff) {
    const auto scratch = scratchDir("frozen");
    for (const bool guards_killed : {false, true}) {
        SCOPED_TRACE(guards_killed ? "the box's watchdog cuts" : "the coil guard cuts");
        PtyBox box;
        std::vector<std::string> args = {"wind", "--port", "box:" + box.terminal()};
        args.insert(args.end(), kShortCoil.begin(), kShortCoil.end());
        const pid_t child = startKeldravost(args, scratch, [] { setpgid(0, 0); });
        ASSERT_TRUE(waitFor(box, [](const PtyBox& b) { return b.steps().size() > 100; }));
        kill(child, SIGSTOP);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
        ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status;
        if (guards_killed) {
            for (const pid_t guard : coilGuardsOf(child)) {
                kill(guard, SIGKILL);
            }
        }
        ASSERT_TRUE(waitFor(box, [](const PtyBox& b) { return b.coils() == 0; }))
            << "stopped with a coil on";
        const std::size_t at_stop = box.steps().size();
        kill(child, SIGCONT);
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        const std::string said = readWholeFile(scratch / "stderr");
        EXPECT_EQ(WEXITSTATUS(status), 5) << said;
        EXPECT_NE(said.find("paused at turn"), std::string::npos) << said;
        // Not one coil switched on again after the cut.
        const auto pins = coilsOf(box.steps());
        for (std::size_t i = at_stop; i < pins.size(); ++i) {
            EXPECT_EQ(pins[i], 0) << "pin change " << i << " after the cut";
        }
        EXPECT_EQ(box.coils(), 0);
        if (guards_killed) {
            const auto notices = framesSent(box, BOX_LINES_OFF);
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0].values[0], BOX_OFF_WATCHDOG);
        }
    }
    std::filesystem::remove_all(scratch);
}

// The stop's all-off halts the box also when no wind runs (Ctrl+Z at the window's idle
// machine): after fg, the next wind greets the box again and winds. A step that reaches the back
// end after an emergency stop the program did not continue from (a dying program's other thread)
// plays nothing.
TEST(StepBoxLink, AfterAnEmergencyStopOnlyAProgramThatContinuedStepsAgain) {
    class StopBeforeTheWind final : public WindObserver {
      public:
        explicit StopBeforeTheWind(Port& port) : port_(port) {}
        void beforeBuild(Controller& controller, ClockTime) override {
            // As the stop handler does: gate closed, all-off, stopped, continued, gate open.
            controller.lineGate().close();
            port_.emergencyZero();
            controller.lineGate().reopen();
        }
        void atYield(const Controller&, std::int64_t) override {}

      private:
        Port& port_;
    };
    for (const bool continued : {true, false}) {
        SCOPED_TRACE(continued ? "continued" : "dying");
        PtyBox box;
        BoxPort back_end(box.terminal());
        ASSERT_TRUE(back_end.connect()) << back_end.connectionProblem(0);
        if (continued) {
            ScriptedWindSetup setup;
            setup.entries = entriesWith({{Entry::LENGTH, "0.1"},
                                         {Entry::WIRE_GAUGE, "30"},
                                         {Entry::WINDINGS, "10"},
                                         {Entry::DELAY, "1"}});
            setup.keys = parseKeyScript("H S").keys;
            StopBeforeTheWind stop(back_end);
            const ScriptedWindOutcome outcome =
                runScriptedWind(back_end, back_end.clock(), setup, &stop);
            EXPECT_EQ(outcome.end, WindEnd::StoodStill) << back_end.connectionProblem(0);
            EXPECT_EQ(outcome.REVCOUNT, 10);
            EXPECT_TRUE(back_end.connectionProblem(0).empty()) << back_end.connectionProblem(0);
            EXPECT_EQ(framesSent(box, BOX_HELLO_REPLY).size(), 2u);
        } else {
            back_end.emergencyZero();
            back_end.out32At(0x378, 0x11, back_end.clock().now());
            back_end.inp32(0x379);  // a round trip: the box has seen all that was sent before
            EXPECT_THAT(back_end.connectionProblem(0), HasSubstr("stopped taking steps"));
            EXPECT_EQ(framesSent(box, BOX_HELLO_REPLY).size(), 1u);
        }
        back_end.out32(0x378, 0);
        EXPECT_TRUE(waitFor(box, [](const PtyBox& b) { return b.coils() == 0; }));
        const auto steps = box.steps();
        if (continued) {
            EXPECT_GT(steps.size(), 400u);
        } else {
            EXPECT_TRUE(steps.empty()) << "a step played after the all-off";
        }
    }
}

// A pseudo-terminal with a stand-in on the far side instead of the box: it answers whatever
// it is sent with the same bytes, or with nothing.
class FakePeer {
  public:
    explicit FakePeer(std::vector<std::uint8_t> answer = {}) : answer_(std::move(answer)) {
        thread_ = std::thread([this] {
            std::uint8_t bytes[256];
            while (!stop_.load()) {
                pollfd watched{pty_.master(), POLLIN, 0};
                if (poll(&watched, 1, 20) > 0 && read(pty_.master(), bytes, sizeof bytes) > 0 &&
                    !answer_.empty()) {
                    [[maybe_unused]] const ssize_t n =
                        write(pty_.master(), answer_.data(), answer_.size());
                }
            }
        });
    }
    ~FakePeer() {
        stop_.store(true);
        thread_.join();
    }
    const std::string& terminal() const { return pty_.path(); }

  private:
    std::vector<std::uint8_t> answer_;
    RawPseudoTerminal pty_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(StepBoxLink, ADeviceThatCannotBeABoxIsRefusedNamingItAndTheFix) {
    const auto scratch = scratchDir("refused");
    const auto plain_file = scratch / "not-a-tty";
    std::ofstream(plain_file) << "x";

    FakePeer other_sketch({'H', 'e', 'l', 'l', 'o', '\r', '\n'});
    std::vector<std::uint8_t> reply(10, 0);
    reply[2] = BOX_PROTOCOL_VERSION + 1;
    reply[3] = BOX_QUEUE_CAPACITY & 0x3F;
    reply[4] = BOX_QUEUE_CAPACITY >> 6;
    FakePeer newer_firmware(frame(BOX_HELLO_REPLY, reply));
    // A board flashed before the steps were numbered: it refuses the hello and says its own.
    reply[2] = BOX_PROTOCOL_VERSION - 1;
    FakePeer older_firmware(frame(BOX_HELLO_REPLY, reply));
    FakePeer silent;

    struct Case {
        std::string device;
        std::vector<std::string> said;
    };
    const std::vector<Case> cases = {
        {"/dev/ttyACM-no-such", {"no such device /dev/ttyACM-no-such", "keldravost probe"}},
        {plain_file.string(), {"is not a serial device"}},
        {other_sketch.terminal(), {"not as a step box", "avrdude", other_sketch.terminal()}},
        {newer_firmware.terminal(),
         {"speaks protocol " + std::to_string(BOX_PROTOCOL_VERSION + 1), "reflash", "avrdude"}},
        {older_firmware.terminal(),
         {"speaks protocol " + std::to_string(BOX_PROTOCOL_VERSION - 1),
          "this program speaks " + std::to_string(BOX_PROTOCOL_VERSION), "reflash", "avrdude"}},
        {silent.terminal(), {"sent nothing back", "avrdude"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        std::vector<std::string> args = {"wind", "--port", "box:" + c.device};
        args.insert(args.end(), kShortCoil.begin(), kShortCoil.end());
        const ProgramRun run = runKeldravost(args, scratch);
        EXPECT_EQ(run.exit_code, 1);
        for (const std::string& text : c.said) {
            EXPECT_THAT(run.err, HasSubstr(text));
        }
    }
    std::filesystem::remove_all(scratch);
}

}  // namespace
}  // namespace keldravost::testing

namespace keldravost::testing {
namespace {

// A number in the wind's --json summary, by its key.
std::int64_t jsonNumber(const std::string& json, const std::string& key) {
    const std::size_t at = json.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::stoll(json.substr(at + key.size() + 3));
}

// Under 1 ms a step the loop writes as fast as the processor allows, which no motor follows: on a
// port that turns motors `wind` refuses the coil before a line moves, instead of reporting a coil
// the machine never wound. (The simulated machine and dry runs still wind it.)
TEST(StepBoxLink, ADelayNoMotorCanFollowIsRefusedBeforeALineMoves) {
    const auto scratch = scratchDir("too-fast");
    for (const char* delay : {"0", "-5"}) {
        SCOPED_TRACE(delay);
        PtyBox box;
        const ProgramRun run =
            runKeldravost({"wind", "--port", "box:" + box.terminal(), "--core", "0.25", "--length",
                           "0.1", "--gauge", "30", "--turns", "10", "--delay", delay},
                          scratch);
        EXPECT_EQ(run.exit_code, 2) << run.err;
        EXPECT_THAT(run.err, HasSubstr("the motors cannot step at that rate"));
        EXPECT_THAT(run.err, HasSubstr(std::string("Delay ") + delay + " ms"));
        EXPECT_TRUE(box.steps().empty()) << "a refused wind moved";
    }
    std::filesystem::remove_all(scratch);
}

// The program and a STEP/DIR machine on the simulated box: probe says what the box drives, a
// coil too fast for it is refused before a line moves, and a coil within its limits winds with
// the program's steps times the ratio in STEP pulses (200 x 16 / 48 and 200 x 16 / 0.05 / 1536).
TEST(StepBoxLink, AStepDirMachineIsNamedToTheBoxAndWoundWithinItsPulseRate) {
    const auto scratch = scratchDir("stepdir");
    const std::vector<std::string> step_dir = {"--machine-output", "step-dir"};
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> said;  // on stdout for probe, stderr for wind
    };
    const std::vector<Case> cases = {
        {"probe",
         {"probe"},
         1,
         {"output mode:     step-dir", "winder (X): 200 steps x 16 microsteps",
          "66 or 67 pulses a step", "41 or 42 pulses a step",
          "at most 60000 a second on one axis, 70000 on both together"}},
        {"too fast",
         {"wind", "--core", "0.25", "--length", "0.1", "--gauge", "30", "--turns", "10", "--delay",
          "1"},
         2,
         {"Too fast for the step box's STEP/DIR output", "the winder alone", "60,000",
          "Raise the delay to 2 ms", "microsteps"}},
        // The fastest it takes: 67 + 42 pulses in 2 ms, 54,500 a second together.
        {"within at the fastest",
         {"wind", "--core", "0.25", "--length", "0.1", "--gauge", "30", "--turns", "10", "--delay",
          "2", "--json"},
         0,
         {}},
        {"within",
         {"wind", "--core", "0.25", "--length", "0.1", "--gauge", "30", "--turns", "10", "--delay",
          "5", "--json"},
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyBox box;
        std::vector<std::string> args = c.args;
        args.insert(args.begin() + 1, {"--port", "box:" + box.terminal()});
        args.insert(args.end(), step_dir.begin(), step_dir.end());
        const ProgramRun run = runKeldravost(args, scratch);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        for (const std::string& text : c.said) {
            EXPECT_THAT(c.args[0] == "probe" ? run.out : run.err, HasSubstr(text));
        }
        const AxisRecord winder = readAxis(box.pinChanges(), kWinderStep, kWinderDir);
        const AxisRecord carriage = readAxis(box.pinChanges(), kCarriageStep, kCarriageDir);
        if (c.exit_code != 0) {
            EXPECT_TRUE(winder.rising.empty() && carriage.rising.empty()) << "a refused wind moved";
            // A probe, or a wind refused before its first step, never drove a line: ENABLE
            // stayed on its pull-up, the drivers unpowered.
            EXPECT_EQ(box.drivenEver(), 0);
            continue;
        }
        std::vector<std::string> dry = {"wind", "--dry-run", "--json"};
        dry.insert(dry.end(), c.args.begin() + 1, c.args.end() - 1);
        const ProgramRun dry_run = runKeldravost(dry, scratch);
        const std::int64_t winder_steps = jsonNumber(dry_run.out, "winder_steps");
        // Each carriage step is a pulse train, whichever way it went.
        const std::int64_t carriage_steps = jsonNumber(dry_run.out, "carriage_steps_forward") +
                                            jsonNumber(dry_run.out, "carriage_steps_backward");
        ASSERT_GT(winder_steps, 0) << dry_run.out;
        waitFor(box, [&](const PtyBox& b) {
            return readAxis(b.pinChanges(), kWinderStep, kWinderDir).rising.size() >=
                   static_cast<std::size_t>(exactPulses(winder_steps, 200 * 16, 48));
        });
        EXPECT_EQ(pulsesBefore(readAxis(box.pinChanges(), kWinderStep, kWinderDir), UINT64_MAX),
                  exactPulses(winder_steps, 200 * 16, 48));
        EXPECT_EQ(pulsesBefore(readAxis(box.pinChanges(), kCarriageStep, kCarriageDir), UINT64_MAX),
                  exactPulses(carriage_steps, 3200 * 20, 1536));
        EXPECT_EQ(jsonNumber(run.out, "REVCOUNT"), 10);
    }
    std::filesystem::remove_all(scratch);
}

}  // namespace
}  // namespace keldravost::testing
