// The step box's link and timing at a real chip's pace: the firmware a board runs (its 200 ms
// host watchdog, not the patient build), on a simulated chip whose time follows the wall clock,
// behind a pseudo-terminal, with the program's own back end on the other side. Whole coils in
// both motor modes at several delays, the operator's keys through the window's engine, and one
// step of the longest delay there is.
//
// Timing is judged in the chip's cycles, which are the chip's own however the simulation keeps
// up. What a busy computer can spoil is the host's side: a step sent after its time plays late
// by the box's rule, and that period is left out (the frame's arrival on the wire shows it); a
// host frozen for long enough to explain a silence the box saw says nothing about the program.
// A run with too many periods left out, or with a fault while such a freeze happened, is
// repeated rather than failed; a case that never once ran so that it counts fails, so a machine
// that cannot run these is never taken for one that passes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "box/box_frames.h"
#include "box/dry_run_steps.h"
#include "box/key_reach.h"
#include "box/pty_box.h"
#include "engine/engine.h"
#include "port/box/box_port.h"
#include "port/box/box_waits.h"
#include "time/clock.h"

namespace keldravost::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kCyclesPerMs = SimulatedBox::kCyclesPerSecond / 1000;
constexpr std::uint64_t kTickCycles = SimulatedBox::kCyclesPerTick;
// The longest the box may go without a word from the host while it has work: three quarters of
// its watchdog's limit. The host speaks every 50 ms; what a loaded test machine adds to its
// wake-ups stays below this, a wait that sends nothing does not (bench/step_box_timing shows
// the silence itself, which stays under half the limit).
constexpr std::uint64_t kLongestSilenceCycles = BOX_WATCHDOG_MS * 3 / 4 * kCyclesPerMs;
constexpr int kAttempts = 5;
// A freeze of a thread of this process this long (the watch's, or the stepping thread's in the
// back end's waits) tells of a machine so loaded that another thread may have stood for four
// times as long: enough to explain a silence the box took for a dead host.
constexpr auto kFreeze = std::chrono::milliseconds(BOX_WATCHDOG_MS / 8);
// What the box needs between a step frame's last byte and the step's time: reading and checking
// it (the check alone is some 500 cycles) and arming the timer, with room to spare.
constexpr std::uint64_t kReadingCycles = 50 * kTickCycles;
// The share of periods that must have had their step on the wire in time for a run to count: a
// loaded machine makes the host late now and then, and the periods left are still every kind.
constexpr double kTimedShare = 0.5;

// This process's own pace while a run goes on: a thread that sleeps a millisecond at a time and
// keeps the worst oversleep.
class PaceWatch {
  public:
    PaceWatch() : thread_([this] { watch(); }) {}
    ~PaceWatch() {
        stop_.store(true);
        thread_.join();
    }
    PaceWatch(const PaceWatch&) = delete;
    PaceWatch& operator=(const PaceWatch&) = delete;
    std::chrono::microseconds worst() const { return std::chrono::microseconds(worst_us_.load()); }

  private:
    void watch() {
        while (!stop_.load()) {
            const auto before = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(1ms);
            const auto over = std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now() - before - 1ms)
                                  .count();
            worst_us_.store(std::max<std::int64_t>(worst_us_.load(), over));
        }
    }
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> worst_us_{0};
    std::thread thread_;
};

// What one run found wrong, and whether it ran at pace.
struct RunVerdict {
    bool at_pace = true;  // nothing froze that could explain a fault
    bool counted = true;  // enough of the run was timed to judge it
    std::string pace;     // why not, when not
    std::vector<std::string> faults;
    void fault(const std::string& text) { faults.push_back(text); }
};

// Only a freeze of this process counts against a run (this thread's or the stepping thread's,
// which the back end measures in its own waits: a wait that sends nothing is no late wake-up). The
// simulation falling behind the wall clock (its thread starved) spoils nothing judged here: the
// chip's cycles stay its own, the box only hears the host later, and a silence measured in them
// only comes out shorter; catching up is bounded (20 ms of the chip's time at once), well inside
// the silence allowed.
void judgePace(RunVerdict& verdict, const PtyBox& box, const PaceWatch& watch,
               const BoxPort& back_end) {
    if (back_end.worstWakeUpLateness() >= kFreeze) {
        verdict.at_pace = false;
        verdict.pace = "the program's stepping thread woke " +
                       std::to_string(back_end.worstWakeUpLateness().count() / 1000) +
                       " ms late from a wait";
    } else if (watch.worst() >= kFreeze) {
        verdict.at_pace = false;
        verdict.pace = "this process overslept a wait by " +
                       std::to_string(watch.worst().count() / 1000) + " ms (the simulation fell " +
                       std::to_string(box.slippedCycles() / kCyclesPerMs) +
                       " ms behind the wall clock)";
    }
}

// A step sent after its time is the program's fault unless its stepping thread (or this process,
// or the simulation's thread, which hands the chip the bytes written meanwhile only when it runs
// again) was held up for longer than the horizon it sends steps ahead by: then the run did not
// keep a real machine's pace, and is repeated.
void judgeHeldUpBeyondHorizon(RunVerdict& verdict, const PtyBox& box, const PaceWatch& watch,
                              const BoxPort& back_end) {
    const auto horizon =
        std::chrono::duration_cast<std::chrono::microseconds>(kBoxHorizon - kBoxTransit);
    const auto held_up =
        std::max({back_end.worstWakeUpLateness(), watch.worst(), box.worstReadGap()});
    if (held_up >= horizon) {
        verdict.at_pace = false;
        verdict.pace =
            "a thread of this process was held up " + std::to_string(held_up.count() / 1000) +
            " ms, beyond the horizon (the simulation fell " +
            std::to_string(box.slippedCycles() / kCyclesPerMs) + " ms behind the wall clock)";
    }
}

// The firmware a board runs on a simulated chip at its pace, behind a USB bridge that may hold
// its replies back, this process's pace watch, and the program's back end, to be connected.
struct PacedBox {
    explicit PacedBox(PtyBox::ReplyHold bridge = {}) : box(stepBoxFirmwareElf(), bridge) {}
    PtyBox box;
    PaceWatch watch;
    BoxPort back_end{box.terminal()};
    // The verdict with this run's pace judged, for every way out of a run.
    RunVerdict judged(RunVerdict& verdict) const {
        judgePace(verdict, box, watch, back_end);
        return verdict;
    }
    void judgeHeldUp(RunVerdict& verdict) const {
        judgeHeldUpBeyondHorizon(verdict, box, watch, back_end);
    }
    bool connect(RunVerdict& verdict) {
        if (back_end.connect()) {
            return true;
        }
        verdict.fault(back_end.connectionProblem(0));
        return false;
    }
};

// Runs one case until a run that counts: one that held every check (a freeze along the way only
// made that harder), or one with faults that no freeze explains, whose faults are reported.
template <typename Run>
void runAtPace(Run run) {
    std::vector<std::string> not_at_pace;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const RunVerdict verdict = run();
        if (verdict.counted && (verdict.faults.empty() || verdict.at_pace)) {
            for (const std::string& fault : verdict.faults) {
                ADD_FAILURE() << fault;
            }
            return;
        }
        std::string why = verdict.pace;
        for (const std::string& fault : verdict.faults) {
            why += "; " + fault;
        }
        not_at_pace.push_back(why);
    }
    std::ostringstream why;
    for (const std::string& text : not_at_pace) {
        why << "\n  " << text;
    }
    FAIL() << "never ran at a real chip's pace in " << kAttempts << " attempts:" << why.str();
}

// Runs one case on a fresh paced box, connected, until a run counts: body(verdict, rig) returns
// rig.judged(verdict) on every way out.
template <typename Body>
void runOnPacedBoxBehind(PtyBox::ReplyHold bridge, Body body) {
    runAtPace([&] {
        RunVerdict verdict;
        PacedBox rig(bridge);
        if (!rig.connect(verdict)) {
            return rig.judged(verdict);
        }
        return body(verdict, rig);
    });
}

template <typename Body>
void runOnPacedBox(Body body) {
    runOnPacedBoxBehind({}, body);
}

// The longest gap between two bytes the host sent within [from_cycle, until_cycle], in cycles,
// and where it ended.
struct Silence {
    std::uint64_t cycles = 0;
    std::uint64_t ended_at = 0;
};

Silence longestSilence(const std::vector<SimulatedBox::Received>& delivered,
                       std::uint64_t from_cycle, std::uint64_t until_cycle) {
    Silence longest;
    std::uint64_t last = from_cycle;
    for (const SimulatedBox::Received& byte : delivered) {
        if (byte.cycle < from_cycle) {
            continue;
        }
        const std::uint64_t end = std::min(byte.cycle, until_cycle);
        if (end > last && end - last > longest.cycles) {
            longest = {end - last, end};
        }
        if (byte.cycle >= until_cycle) {
            return longest;
        }
        last = byte.cycle;
    }
    if (until_cycle > last && until_cycle - last > longest.cycles) {
        longest = {until_cycle - last, until_cycle};
    }
    return longest;
}

// The frames of one type the box has sent so far.
std::size_t framesSent(const PtyBox& box, std::uint8_t type) {
    MessageReader reader;
    std::size_t found = 0;
    for (const BoxMessage& message : reader.read(box.sent())) {
        found += message.type == type ? 1 : 0;
    }
    return found;
}

// While the box has work (from_cycle to until_cycle) the host never leaves it long without a
// word, and the box never switches its lines off on its own.
void checkLink(RunVerdict& verdict, const PtyBox& box, std::uint64_t from_cycle,
               std::uint64_t until_cycle) {
    const Silence silence = longestSilence(box.delivered(), from_cycle, until_cycle);
    if (silence.cycles >= kLongestSilenceCycles) {
        verdict.fault("the host sent nothing for " + std::to_string(silence.cycles / kCyclesPerMs) +
                      " ms up to the box's cycle " + std::to_string(silence.ended_at) +
                      " (at most " + std::to_string(kLongestSilenceCycles / kCyclesPerMs) + " ms)");
    }
    if (const std::size_t notices = framesSent(box, BOX_LINES_OFF); notices > 0) {
        verdict.fault("the box switched its lines off on its own " + std::to_string(notices) +
                      " time(s)");
    }
}

// When each step frame the host sent had fully arrived, in the box's cycles, in order.
struct StepArrival {
    std::uint64_t cycle;
    bool start;                  // timed from its arrival: the box had run out of steps
    std::uint64_t delay_cycles;  // the delay the frame carries
};

std::vector<StepArrival> stepArrivals(const std::vector<SimulatedBox::Received>& delivered) {
    box_reader reader{};
    box_reader_reset(&reader);
    std::vector<StepArrival> arrivals;
    for (const SimulatedBox::Received& byte : delivered) {
        std::uint8_t code = 0;
        std::uint8_t detail = 0;
        if (box_reader_feed(&reader, byte.byte, &code, &detail) == BOX_READ_FRAME &&
            (reader.type == BOX_STEP || reader.type == BOX_STEP_START)) {
            arrivals.push_back({byte.cycle + SimulatedBox::cyclesPerByte(),
                                reader.type == BOX_STEP_START,
                                box_step_delay(reader.values) * SimulatedBox::kCyclesPerTick});
        }
    }
    return arrivals;
}

struct WindCase {
    const char* name;
    std::int16_t motor_mode;  // 0 Wave, 1 Hi-Torque
    const char* delay_ms;
    PtyBox::ReplyHold bridge{};  // how the USB bridge holds the box's replies back
};

std::ostream& operator<<(std::ostream& out, const WindCase& c) {
    return out << c.name;
}

// Why a period came out other than the dry run's: the step went out timed from its arrival, or
// with another wait, or too late for the box to read it before its time (due_cycle).
std::string stretchedBecause(const StepArrival& arrival, std::uint64_t asked_off,
                             std::uint64_t due_cycle) {
    if (arrival.start) {
        return " went out as a start step";
    }
    if (asked_off > kTickCycles) {
        return " was asked " + std::to_string(asked_off / kTickCycles) +
               " ticks off the dry run's wait";
    }
    return " came " + std::to_string((arrival.cycle + kReadingCycles - due_cycle) / kTickCycles) +
           " ticks too late to be read in time";
}

class StepBoxAtPace : public ::testing::TestWithParam<WindCase> {};

// A whole small coil (three turns, a ramp at the start and at each end of the layer) through
// the program's back end: the box plays every change of the dry run, each period within one
// tick of its wait, and never hears too little from the host, however long the ramp's first
// waits are (at 30 ms the first is 6.6 s). No period is stretched: every step after the first
// goes out with the dry run's wait, in time, timed from the step before on the box's crystal,
// however long the bridge holds back the box's word of what it has played. Only a stepping
// thread held up for longer than the horizon may send a step late.
TEST_P(StepBoxAtPace, AWholeCoilPlaysEveryPeriodWithinATickAndTheLinkStaysAlive) {
    const WindCase& c = GetParam();
    ScriptedWindSetup setup;
    setup.entries = entriesWith({{Entry::LENGTH, "0.1"},
                                 {Entry::WIRE_GAUGE, "20"},
                                 {Entry::WINDINGS, "2"},
                                 {Entry::DELAY, c.delay_ms}});
    setup.motor_mode = c.motor_mode;
    setup.keys = parseKeyScript("H S").keys;
    const std::vector<Step> dry = dryRunSteps(setup);
    // The changes of the lines, and whether each had a wait before it (the 0 right after a
    // step has none: it follows as soon as the box can).
    struct Change {
        Step write;
        std::size_t write_index;
        bool waited;
    };
    std::vector<Change> changes;
    std::uint8_t lines = 0;
    for (std::size_t i = 0; i < dry.size(); ++i) {
        if (dry[i].coils != lines) {
            changes.push_back({dry[i], i, i == 0 || dry[i].due_us != dry[i - 1].due_us});
            lines = dry[i].coils;
        }
    }
    ASSERT_GT(changes.size(), 100u);
    // Which frame carries each write: a 0 after a 0 changes nothing on the lines and goes out as
    // no frame (a paused machine writes one on every turn of its loop).
    std::vector<std::size_t> frame_of(dry.size(), SIZE_MAX);
    std::size_t frames = 0;
    for (std::size_t i = 0; i < dry.size(); ++i) {
        if (dry[i].coils != 0 || (i > 0 && dry[i - 1].coils != 0)) {
            frame_of[i] = frames++;
        }
    }
    runOnPacedBoxBehind(c.bridge, [&](RunVerdict& verdict, PacedBox& rig) {
        PtyBox& box = rig.box;
        BoxPort& back_end = rig.back_end;
        const ScriptedWindOutcome outcome = runScriptedWind(back_end, back_end.clock(), setup);
        // The wind's last 0 may still be on its way through the terminal and the wire.
        const auto until = std::chrono::steady_clock::now() + 2s;
        while (stepArrivals(box.delivered()).size() < frames &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(2ms);
        }
        if (outcome.end != WindEnd::StoodStill) {
            verdict.fault("the wind did not end as its script asked: " +
                          back_end.connectionProblem(0));
        }
        const auto steps = box.steps();
        const std::vector<StepArrival> arrivals = stepArrivals(box.delivered());
        checkLink(verdict, box, arrivals.empty() ? 0 : arrivals.front().cycle,
                  steps.empty() ? box.cycle() : steps.back().cycle);
        if (steps.size() != changes.size()) {
            verdict.fault("the box played " + std::to_string(steps.size()) +
                          " changes, the dry run " + std::to_string(changes.size()));
            return rig.judged(verdict);
        }
        // Each write of the dry run that changes the lines or follows one that did went out as
        // one step frame (no wait here is longer than a frame carries).
        if (arrivals.size() != frames) {
            verdict.fault("the host sent " + std::to_string(arrivals.size()) +
                          " step frames for the dry run's " + std::to_string(frames) +
                          " writes that change the lines");
            return rig.judged(verdict);
        }
        std::uint64_t worst = 0;
        std::size_t worst_at = 0;
        std::size_t timed = 0;
        std::size_t host_late = 0;
        std::string first_stretched;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (steps[i].coils != changes[i].write.coils) {
                verdict.fault("change " + std::to_string(i) + " put other coils on the lines");
                return rig.judged(verdict);
            }
            // The first change is a start step, timed from its arrival; each later one from the
            // change before it.
            if (i == 0 || !changes[i].waited) {
                continue;
            }
            const auto commanded = static_cast<std::uint64_t>(
                (changes[i].write.due_us - changes[i - 1].write.due_us) * 16);
            // What the host asked for: the delays of the frames since the change before. A
            // stepping thread held up in a write counts the next period from the moment the write
            // really went out, as on a parallel port, and asks for a longer one.
            std::uint64_t sent = 0;
            for (std::size_t k = changes[i - 1].write_index + 1; k <= changes[i].write_index; ++k) {
                if (frame_of[k] != SIZE_MAX) {
                    sent += arrivals[frame_of[k]].delay_cycles;
                }
            }
            const std::uint64_t asked_off = sent > commanded ? sent - commanded : commanded - sent;
            // A frame that came in after its step's time, or too near it for the box to read
            // and check it first, or after the box had played all it had: the host was late,
            // and the box rightly played the step at once, or timed it from its arrival.
            const StepArrival& arrival = arrivals[frame_of[changes[i].write_index]];
            if (asked_off > kTickCycles || arrival.start ||
                arrival.cycle + kReadingCycles > steps[i - 1].cycle + commanded) {
                if (host_late++ == 0) {
                    first_stretched =
                        "change " + std::to_string(i) + " of " + std::to_string(steps.size()) +
                        stretchedBecause(arrival, asked_off, steps[i - 1].cycle + commanded);
                }
                continue;
            }
            ++timed;
            const std::uint64_t played = steps[i].cycle - steps[i - 1].cycle;
            const std::uint64_t error =
                played > commanded ? played - commanded : commanded - played;
            if (error > worst) {
                worst = error;
                worst_at = i;
            }
        }
        if (static_cast<double>(timed) < kTimedShare * static_cast<double>(timed + host_late)) {
            verdict.counted = false;
            verdict.pace = "the host sent " + std::to_string(host_late) + " of " +
                           std::to_string(timed + host_late) + " steps after their time";
        }
        if (host_late > 0) {
            verdict.fault(std::to_string(host_late) + " of " + std::to_string(timed + host_late) +
                          " periods stretched (" + first_stretched + ")");
            rig.judgeHeldUp(verdict);
        }
        // The box's own count of steps it played late: none but those the host sent late.
        if (back_end.refreshStatus() && back_end.lateSteps() > host_late) {
            verdict.fault("the box counted " + std::to_string(back_end.lateSteps()) +
                          " steps played late, the host sent " + std::to_string(host_late) +
                          " too late");
        }
        if (worst > kTickCycles) {
            verdict.fault("change " + std::to_string(worst_at) + " came " + std::to_string(worst) +
                          " cycles off its period (one tick is " + std::to_string(kTickCycles) +
                          ")");
        }
        return rig.judged(verdict);
    });
}

// Behind a bridge that holds the replies back as an Uno's 16U2 does (about 4 ms) and as an
// FT232R does by default (16 ms).
constexpr PtyBox::ReplyHold kUnoBridge{4ms, 4ms};
constexpr PtyBox::ReplyHold kFtdiBridge{16ms, 16ms};

INSTANTIATE_TEST_SUITE_P(
    BothModesSeveralDelays, StepBoxAtPace,
    ::testing::Values(WindCase{"Wave1ms", 0, "1"}, WindCase{"HiTorque1ms", 1, "1"},
                      WindCase{"Wave3ms", 0, "3"}, WindCase{"HiTorque3ms", 1, "3"},
                      WindCase{"Wave10ms", 0, "10"}, WindCase{"HiTorque10ms", 1, "10"},
                      WindCase{"Wave30ms", 0, "30"}, WindCase{"HiTorque30ms", 1, "30"},
                      WindCase{"Wave1msBridge4ms", 0, "1", kUnoBridge},
                      WindCase{"HiTorque3msBridge4ms", 1, "3", kUnoBridge},
                      WindCase{"Wave1msBridge16ms", 0, "1", kFtdiBridge},
                      WindCase{"HiTorque3msBridge16ms", 1, "3", kFtdiBridge},
                      WindCase{"HiTorque10msBridge16ms", 1, "10", kFtdiBridge}),
    [](const ::testing::TestParamInfo<WindCase>& row) { return std::string(row.param.name); });

void postTo(Engine& engine, EngineCommand::Kind kind, std::int16_t value = 0) {
    EngineCommand command;
    command.kind = kind;
    command.value = value;
    engine.post(command);
}

// A coil of 2000 turns in the motor mode given, calculated and built: a wind far longer than a
// test needs, for the operator's keys to stop.
void buildLongCoil(Engine& engine, std::int16_t motor_mode, const char* delay_ms) {
    postTo(engine, EngineCommand::Kind::InitialiseConstants);
    postTo(engine, EngineCommand::Kind::SelectMotorMode, motor_mode);
    EngineCommand calculate;
    calculate.kind = EngineCommand::Kind::Calculate;
    calculate.entries = entriesWith({{Entry::LENGTH, "1.0"},
                                     {Entry::WIRE_GAUGE, "30"},
                                     {Entry::WINDINGS, "2000"},
                                     {Entry::DELAY, delay_ms}});
    engine.post(calculate);
    postTo(engine, EngineCommand::Kind::Build);
}

// The window's engine on the box's back end, started, a long coil built: the operator's keys
// reach it as the window posts them.
class EngineWithLongCoil {
  public:
    EngineWithLongCoil(BoxPort& back_end, std::int16_t motor_mode, const char* delay_ms)
        : engine_(back_end, back_end.clock(), "Linux") {
        engine_.start();
        buildLongCoil(engine_, motor_mode, delay_ms);
    }
    void key(char key) { postTo(engine_, EngineCommand::Kind::Key, key); }
    void shutdown() { engine_.shutdown(); }

  private:
    Engine engine_;
};

// Waits in real time, generously, for what the box shows.
template <typename Done>
bool waitUntil(Done done) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(2ms);
    }
    return done();
}

// The window's engine on the box, Hi-Torque at 10 ms: "P" typed in the ramp's first waits (2.2 s,
// then 1.8 s), "C", then "T". Each stops the lines as on a parallel port, after the step whose
// wait it came in (or, typed within the horizon before that step's time, after the next): the
// box holds the ramp's steps only as they fall due within the horizon, not a step or two ahead.
// While the engine then waits for the operator the box, its queue playing out, is never left
// without a word.
TEST(StepBoxAtPaceEngine, PauseContinueAndEndInTheRampKeepTheLinkAliveAndActWithinAStep) {
    runOnPacedBox([&](RunVerdict& verdict, PacedBox& rig) {
        PtyBox& box = rig.box;
        BoxPort& back_end = rig.back_end;
        std::size_t most_steps_after_key = 0;
        // From the key that set the motors going to the lines off after the next key: the box
        // has work all that time. Between them the engine waits for the operator with nothing
        // queued and the lines off, and need not say anything.
        struct Busy {
            std::uint64_t from_cycle, until_cycle;
        };
        std::vector<Busy> busy;
        {
            EngineWithLongCoil engine(back_end, 1, "10");
            engine.key('H');
            engine.key('S');
            std::uint64_t going_from = box.cycle();
            for (const char key : {'P', 'T'}) {
                // A step or two into the ramp (key 'P'), or, after "C", into the fresh one.
                const std::size_t from = box.steps().size();
                if (!waitUntil([&] { return box.steps().size() >= from + 1; })) {
                    verdict.fault(std::string("no step came before '") + key +
                                  "': " + back_end.connectionProblem(0));
                    return rig.judged(verdict);
                }
                engine.key(key);
                const std::uint64_t key_cycle = box.cycleNow();
                if (!waitUntil([&] { return box.coils() == 0; })) {
                    verdict.fault(std::string("the lines stayed on after '") + key + "'");
                    return rig.judged(verdict);
                }
                const auto steps = box.steps();
                most_steps_after_key =
                    std::max(most_steps_after_key, stepsPlayedAfterKey(steps, key_cycle));
                busy.push_back({going_from, steps.back().cycle});
                // The engine waits for the operator now; a box its host left unattended with
                // work would switch off by its watchdog within 200 ms.
                std::this_thread::sleep_for(600ms);
                if (key == 'P') {
                    going_from = box.cycle();
                    engine.key('C');
                }
            }
            engine.shutdown();
        }
        for (const Busy& b : busy) {
            checkLink(verdict, box, b.from_cycle, b.until_cycle);
        }
        // The ramp's first waits are far longer than the horizon: the step sent before the key's
        // yield, and the next one only if the key came within the horizon before the first.
        if (most_steps_after_key > 1 + 1) {
            verdict.fault(std::to_string(most_steps_after_key) +
                          " steps played after a key that stops the lines");
        }
        return rig.judged(verdict);
    });
}

// The window's engine on a box whose link stood idle for minutes of the box's time (skipped in a
// moment, every counter of the chip wrapping on the way): "S" starts the wind as after a short
// pause, its first step after the ramp's first wait, and "P" acts within the horizon and a step.
TEST(StepBoxAtPaceEngine, AWindAfterMinutesOfAnIdleLinkStartsAsAfterAShortOne) {
    runOnPacedBox([&](RunVerdict& verdict, PacedBox& rig) {
        PtyBox& box = rig.box;
        BoxPort& back_end = rig.back_end;
        constexpr std::uint64_t kIdleCycles = 10 * 60 * SimulatedBox::kCyclesPerSecond;
        // 3 ms: the ramp's first wait is 3 ms * e^5.4, 663 ms.
        constexpr std::uint64_t kFirstWaitCycles = 663 * kCyclesPerMs;
        std::uint64_t going_from = 0;
        std::uint64_t lines_off_at = 0;
        std::size_t steps_after_key = 0;
        {
            EngineWithLongCoil engine(back_end, 0, "3");
            engine.key('H');
            std::this_thread::sleep_for(500ms);  // homed: the engine waits for the operator
            box.skip(kIdleCycles);
            going_from = box.cycle();
            engine.key('S');
            if (!waitUntil([&] { return box.steps().size() >= 40; })) {
                verdict.fault("the wind after the idle link did not get going: " +
                              back_end.connectionProblem(0));
                return rig.judged(verdict);
            }
            const std::uint64_t first = box.steps().front().cycle;
            if (first < going_from + kFirstWaitCycles ||
                first > going_from + kFirstWaitCycles + 100 * kCyclesPerMs) {
                verdict.fault("the first step came " +
                              std::to_string((first - going_from) / kCyclesPerMs) +
                              " ms after \"S\", its wait is 663 ms");
            }
            engine.key('P');
            const std::uint64_t key_cycle = box.cycleNow();
            if (!waitUntil([&] { return box.coils() == 0; })) {
                verdict.fault("the lines stayed on after 'P'");
                return rig.judged(verdict);
            }
            const auto steps = box.steps();
            steps_after_key = stepsPlayedAfterKey(steps, key_cycle);
            lines_off_at = steps.back().cycle;
            engine.shutdown();
        }
        checkLink(verdict, box, going_from, lines_off_at);
        if (steps_after_key > mostStepsAfterKey(back_end.largestHorizon(), 3ms)) {
            verdict.fault(std::to_string(steps_after_key) + " steps played after 'P'");
        }
        return rig.judged(verdict);
    });
}

// One step of the longest delay the entries allow, 32767 ms, longer than one step frame carries:
// the host splits the wait, keeps the link alive all along, and the box changes its lines at the
// step's time within a tick.
TEST(StepBoxAtPaceLongStep, AStepOf32767MsPlaysOnTimeWithTheLinkKeptAlive) {
    runOnPacedBox([&](RunVerdict& verdict, PacedBox& rig) {
        PtyBox& box = rig.box;
        BoxPort& back_end = rig.back_end;
        Clock& clock = back_end.clock();
        const ClockTime first = clock.now() + 20ms;
        const ClockTime second = first + 32767ms;
        if (!clock.sleepUntil(first)) {
            verdict.fault(back_end.connectionProblem(0));
            return rig.judged(verdict);
        }
        back_end.out32At(0x378, 0x33, first);
        if (!clock.sleepUntil(second)) {
            verdict.fault(back_end.connectionProblem(0));
            return rig.judged(verdict);
        }
        back_end.out32At(0x378, 0x66, second);
        back_end.out32(0x378, 0);  // on the lines when it returns
        const auto steps = box.steps();
        const std::vector<StepArrival> arrivals = stepArrivals(box.delivered());
        checkLink(verdict, box, arrivals.empty() ? 0 : arrivals.front().cycle,
                  steps.empty() ? box.cycle() : steps.back().cycle);
        if (steps.size() != 3 || steps[0].coils != 0x33 || steps[1].coils != 0x66 ||
            steps[2].coils != 0) {
            verdict.fault("the box played " + std::to_string(steps.size()) +
                          " changes, not 0x33, 0x66, 0: " + back_end.connectionProblem(0));
            return rig.judged(verdict);
        }
        const auto played = static_cast<std::int64_t>(steps[1].cycle - steps[0].cycle);
        const auto commanded = static_cast<std::int64_t>(32767 * kCyclesPerMs);
        if (std::abs(played - commanded) > static_cast<std::int64_t>(kTickCycles)) {
            verdict.fault("the long step came " + std::to_string(played - commanded) +
                          " cycles off its time");
        }
        return rig.judged(verdict);
    });
}

}  // namespace
}  // namespace keldravost::testing
