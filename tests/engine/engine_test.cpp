// The engine thread between the window and the controller: commands reach the controller only
// at the loop's yields, published state follows the machine, message boxes block the engine
// until answered, and shut-down ends a wait at once and leaves the coils off.
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "calculator/wind_estimate.h"
#include "port/simulated_machine.h"
#include "support/entries_with.h"
#include "support/recording_port.h"
#include "time/real_clock.h"

namespace keldravost {
namespace {

EngineCommand command(EngineCommand::Kind kind, std::int16_t value = 0) {
    EngineCommand c;
    c.kind = kind;
    c.value = value;
    return c;
}

EngineCommand calculate(CoilEntries entries) {
    EngineCommand c = command(EngineCommand::Kind::Calculate);
    c.entries = std::move(entries);
    return c;
}

EngineCommand key(char k) {
    return command(EngineCommand::Kind::Key, k);
}

// Polls the published state until the condition holds; the test's own timeout ends a hang.
PanelView waitFor(Engine& engine, const std::function<bool(const PanelView&)>& condition) {
    PanelView view;
    for (;;) {
        engine.snapshot(view);
        if (condition(view)) {
            return view;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void startUp(Engine& engine) {
    engine.start();
    engine.post(command(EngineCommand::Kind::SelectPort, 0));
    engine.post(command(EngineCommand::Kind::SelectMotorMode, 0));
    engine.post(command(EngineCommand::Kind::InitialiseConstants));
}

const CoilEntries kSmallCoil = entriesWith({{Entry::LENGTH, "0.25"},
                                            {Entry::WINDINGS, "44"},
                                            {Entry::DELAY, "0"}});  // 22 turns a layer, 2 layers

TEST(Engine, WindsACoilFromCalculationToCompletionAndPublishesIt) {
    RecordingPort port;
    VirtualClock clock;
    Engine engine(port, clock, "Test System");
    startUp(engine);
    engine.post(calculate(kSmallCoil));
    // The engine's own figures (turns, estimates) are published just after the controller's
    // (BUILD COIL on): wait for both.
    PanelView view = waitFor(engine, [](const PanelView& v) {
        return v.enabled[controlIndex(Control::BUILD_BUTTON)] && v.has_estimates;
    });
    EXPECT_EQ(view.results[static_cast<std::size_t>(Result::WINDSPERLAYER)], "22");
    EXPECT_EQ(view.total_windings, 44);
    EXPECT_TRUE(view.coil_visible);
    EXPECT_EQ(view.caption,
              "KELDRAVOST Version 1.0.2 using port LPT1 (378) running on Test System");

    engine.post(command(EngineCommand::Kind::Build));
    engine.post(key('H'));
    engine.post(key('S'));
    view = waitFor(engine, [](const PanelView& v) { return v.revcount == 44 && !v.winding; });
    // 748 carriage steps: up to 375 (one past the layer's 374), then 373 back down.
    EXPECT_EQ(view.slidecount, 2);
    EXPECT_FALSE(view.enabled[controlIndex(Control::CALCULATE_BUTTON)]);

    engine.shutdown();
    const std::vector<std::uint8_t> writes = port.bytes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), 0) << "the coils must be off after shut-down";
}

// What the machine's inputs say is published with the rest: on the simulated machine, whose
// magnet passes the turn sensor once a turn, the counts follow the wind, and the stop a slipping
// belt makes is published with its kind and turn, beside the status that names it.
TEST(Engine, PublishesWhatTheMachinesInputsCountedAndEachStop) {
    MachineInputSettings inputs;
    inputs.turn_sensor = {true, true};
    VirtualClock clock;
    SimulatedMachine machine(true);
    machine.fitInputs(clock, inputs);
    machine.slipAtTurn(10, 8);
    Engine engine(machine, clock, "Test System");
    engine.setMachineInputs(inputs);
    startUp(engine);
    const CoilEntries coil =
        entriesWith({{Entry::LENGTH, "0.25"}, {Entry::WINDINGS, "44"}, {Entry::DELAY, "1"}});
    engine.post(calculate(coil));
    PanelView view = waitFor(
        engine, [](const PanelView& v) { return v.enabled[controlIndex(Control::BUILD_BUTTON)]; });
    EXPECT_TRUE(view.sensed.turn_sensor_fitted);
    EXPECT_FALSE(view.sensed.wire_switch_fitted);
    engine.post(command(EngineCommand::Kind::Build));
    engine.post(key('H'));
    engine.post(key('S'));
    view = waitFor(engine, [](const PanelView& v) { return v.paused && v.sensed.stop_count > 0; });
    ASSERT_EQ(view.sensed.kept(), 1U);
    EXPECT_EQ(view.sensed.keptStop(0).kind, SensedStopKind::MissedTurn);
    EXPECT_EQ(view.sensed.counts.turns_missed, 1);
    EXPECT_EQ(view.sensed.counts.turns_sensed, view.revcount);
    EXPECT_NE(view.status_text.find("turn " + std::to_string(view.sensed.keptStop(0).turn) +
                                    ": no pulse from the turn sensor"),
              std::string::npos)
        << view.status_text;

    engine.post(key('C'));
    view = waitFor(engine, [](const PanelView& v) { return v.revcount == 44 && !v.winding; });
    EXPECT_EQ(view.sensed.counts.turns_sensed, 44);
    EXPECT_EQ(view.sensed.counts.turns_missed, 1);
    engine.shutdown();
}

TEST(Engine, MessageBoxBlocksTheEngineUntilTheOperatorClosesIt) {
    RecordingPort port;
    VirtualClock clock;
    Engine engine(port, clock, "Test System");
    startUp(engine);
    CoilEntries bad_gauge = kSmallCoil;
    bad_gauge[Entry::WIRE_GAUGE] = "41";
    engine.post(calculate(bad_gauge));
    engine.post(calculate(kSmallCoil));

    PanelView view = waitFor(engine, [](const PanelView& v) { return v.message.has_value(); });
    EXPECT_EQ(view.message->title, "ILLEGAL WIRE GAUGE");
    EXPECT_EQ(view.message->text, "Wire gauge must be between 20 and 40 inclusive");
    // The second calculation waits behind the box.
    EXPECT_FALSE(view.enabled[controlIndex(Control::BUILD_BUTTON)]);

    engine.acknowledgeMessage(view.message->id);
    view = waitFor(
        engine, [](const PanelView& v) { return v.enabled[controlIndex(Control::BUILD_BUTTON)]; });
    EXPECT_FALSE(view.message.has_value());
}

TEST(Engine, QueueIsBoundedWhileTheEngineWaitsOnABox) {
    RecordingPort port;
    VirtualClock clock;
    Engine engine(port, clock, "Test System");
    startUp(engine);
    CoilEntries bad_gauge = kSmallCoil;
    bad_gauge[Entry::WIRE_GAUGE] = "12";
    engine.post(calculate(bad_gauge));
    waitFor(engine, [](const PanelView& v) { return v.message.has_value(); });

    int accepted = 0;
    while (engine.post(key('R')) && accepted < 10000) {
        ++accepted;
    }
    EXPECT_LT(accepted, 10000) << "posting must refuse once the queue is full";
    engine.shutdown();  // must not hang on the open box
}

// Waits, within a bound far beyond any healthy engine's need, for the condition; false if it
// never held (the engine went to sleep in the wrong state, or hung).
bool eventually(Engine& engine, const std::function<bool(const PanelView&)>& condition,
                PanelView* seen = nullptr) {
    PanelView view;
    for (int attempt = 0; attempt < 20000; ++attempt) {
        engine.snapshot(view);
        if (condition(view)) {
            if (seen != nullptr) {
                *seen = view;
            }
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (seen != nullptr) {
        *seen = view;
    }
    return false;
}

bool buildEnabled(const PanelView& v) {
    return v.enabled[controlIndex(Control::BUILD_BUTTON)];
}

constexpr const char* kInitText =
    R"(JOG TO HOME WITH "L" AND "R" KEYS, "P" FOR PAUSE, THEN HIT "H")";

// Whenever the engine goes to sleep waiting for the operator, the lines are off and panel 1 says
// what the machine is doing. Nothing is posted after the case's own commands, so an engine that
// slept a turn too early would stay asleep with the coils on or a stale text, and the case fails.
TEST(Engine, SleepsOnlyWithTheCoilsOffAndTheStatusCurrent) {
    const struct {
        const char* name;
        std::vector<char> keys;         // after the build command
        std::size_t key_at_coil_write;  // 0: none; else the key below is posted at this write
        char late_key;
        const char* status;
        std::int32_t revcount;
    } cases[] = {
        {"first build", {}, 0, 0, kInitText, 0},
        {"finished coil", {'H', 'S'}, 0, 0, kInitText, 44},
        // Posted during the 10th coil byte, handled at the next winder step's yield. "T" leaves
        // panel 1 as the step before showed it; the rest of the revolution writes nothing.
        {"T mid-revolution",
         {'H', 'S'},
         10,
         'T',
         "COIL WINDING IN PROGRESS, SLIDECOUNT=5, REVCOUNT=0",
         1},
        // "P" lets the revolution run out with zeros; it is counted.
        {"P mid-revolution",
         {'H', 'S'},
         10,
         'P',
         "COIL WINDING IN PROGRESS, SLIDECOUNT=5, REVCOUNT=1",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPort port;
        VirtualClock clock;
        Engine engine(port, clock, "Test System");
        std::size_t coil_writes = 0;
        port.on_write = [&](std::size_t count) {
            if (c.key_at_coil_write != 0 && port.bytes()[count - 1] != 0 &&
                ++coil_writes == c.key_at_coil_write) {
                engine.post(key(c.late_key));
            }
        };
        startUp(engine);
        engine.post(calculate(kSmallCoil));
        ASSERT_TRUE(eventually(engine, buildEnabled));
        engine.post(command(EngineCommand::Kind::Build));
        for (const char k : c.keys) {
            engine.post(key(k));
        }
        PanelView view;
        const bool settled = eventually(
            engine,
            [&](const PanelView& v) {
                const std::vector<std::uint8_t> writes = port.bytes();
                return v.status_text == c.status && !writes.empty() && writes.back() == 0 &&
                       v.coils == 0 && v.revcount == c.revcount && !v.winding;
            },
            &view);
        EXPECT_TRUE(settled) << "status \"" << view.status_text << "\", last byte "
                             << int{port.bytes().back()} << ", REVCOUNT " << view.revcount;
        engine.shutdown();
    }
}

// Stray keys do not fill the queue, and after any flood of commands a pause still gets in: here
// the engine is held inside a coil write (as in a ramped wait of many seconds) while the operator
// types, then "P" is obeyed at the next yield.
TEST(Engine, APauseTypedAfterAFloodOfKeysIsObeyed) {
    RecordingPort port;
    VirtualClock clock;
    Engine engine(port, clock, "Test System");
    std::mutex hold_mutex;
    std::condition_variable hold_changed;
    bool held = false;
    bool release = false;
    std::size_t coil_writes = 0;
    port.on_write = [&](std::size_t count) {
        if (port.bytes()[count - 1] != 0 && ++coil_writes == 5) {
            std::unique_lock lock(hold_mutex);
            held = true;
            hold_changed.notify_all();
            hold_changed.wait(lock, [&] { return release; });
        }
    };
    startUp(engine);
    engine.post(calculate(kSmallCoil));
    ASSERT_TRUE(eventually(engine, buildEnabled));
    engine.post(command(EngineCommand::Kind::Build));
    engine.post(key('H'));
    engine.post(key('S'));
    {
        std::unique_lock lock(hold_mutex);
        hold_changed.wait(lock, [&] { return held; });
    }
    for (int i = 0; i < 300; ++i) {
        EXPECT_TRUE(engine.post(key('x'))) << "a key that is no command is taken, not queued";
    }
    // While winding, "S", "C" and "R" change nothing: a flood of them is harmless but queued.
    int refused = 0;
    for (int i = 0; i < 300; ++i) {
        refused += engine.post(key("SCR"[i % 3])) ? 0 : 1;
    }
    EXPECT_GT(refused, 0) << "the ordinary commands must not use up the whole queue";
    EXPECT_TRUE(engine.post(key('P')));
    {
        std::lock_guard lock(hold_mutex);
        release = true;
    }
    hold_changed.notify_all();

    PanelView view;
    EXPECT_TRUE(eventually(
        engine,
        [&](const PanelView& v) {
            return !v.winding && v.revcount == 1 && port.bytes().back() == 0;
        },
        &view))
        << "REVCOUNT " << view.revcount << (view.winding ? ", still winding" : "");
    engine.shutdown();
}

// Keys typed after "T", before the engine got to it, find BUILD COIL disabled: no jog starts.
TEST(Engine, KeysQueuedBehindAnEndDoNotStartAJog) {
    RecordingPort port;
    VirtualClock clock;
    Engine engine(port, clock, "Test System");
    startUp(engine);
    engine.post(calculate(kSmallCoil));
    ASSERT_TRUE(eventually(engine, buildEnabled));
    engine.post(command(EngineCommand::Kind::Build));
    ASSERT_TRUE(eventually(engine, [](const PanelView& v) { return v.status_text == kInitText; }));
    const std::uint64_t applied = engine.commandsApplied();
    engine.post(key('T'));
    engine.post(key('R'));
    engine.post(command(EngineCommand::Kind::Build));
    engine.post(key('L'));
    // Once a fifth command has been applied, everything the four did has been published.
    engine.post(command(EngineCommand::Kind::SelectMotorMode, 0));
    ASSERT_TRUE(eventually(
        engine, [&](const PanelView&) { return engine.commandsApplied() == applied + 5; }));
    PanelView view;
    engine.snapshot(view);
    EXPECT_FALSE(buildEnabled(view));
    EXPECT_FALSE(view.jogging);
    for (const std::uint8_t byte : port.bytes()) {
        EXPECT_EQ(byte, 0) << "nothing may have moved";
    }
    engine.shutdown();
}

// A "Nothing to wind" note belongs to the calculation that made it.
TEST(Engine, AGoodCalculationTakesBackAStaleNothingToWindNote) {
    RecordingPort port;
    VirtualClock clock;
    Engine engine(port, clock, "Test System");
    startUp(engine);
    CoilEntries too_few = kSmallCoil;
    too_few[Entry::WINDINGS] = "1";
    engine.post(calculate(too_few));
    ASSERT_TRUE(eventually(
        engine, [](const PanelView& v) { return v.status_text.rfind("Nothing to wind", 0) == 0; }));
    CoilEntries good = kSmallCoil;
    good[Entry::DELAY] = "1";  // a delay of 0 would have a note of its own
    engine.post(calculate(good));
    PanelView view;
    EXPECT_TRUE(eventually(
        engine,
        [](const PanelView& v) {
            return buildEnabled(v) &&
                   v.status_text == "Good parallel connection to KELDRAVOST verified.";
        },
        &view))
        << view.status_text;
    engine.shutdown();
}

// The window stops drawing while the engine rests, so resting must mean that everything a
// command changed is already published, and never that a box is waiting for the operator.
TEST(Engine, RestsOnlyWithEverythingPublishedAndNeverUnderAnOpenBox) {
    RecordingPort port;
    VirtualClock clock;
    Engine engine(port, clock, "Test System");
    startUp(engine);
    CoilEntries bad_gauge = kSmallCoil;
    bad_gauge[Entry::WIRE_GAUGE] = "41";
    engine.post(calculate(bad_gauge));
    engine.post(calculate(kSmallCoil));
    PanelView view = waitFor(engine, [](const PanelView& v) { return v.message.has_value(); });
    EXPECT_FALSE(engine.resting()) << "waiting on the box is no rest";

    engine.acknowledgeMessage(view.message->id);
    ASSERT_TRUE(eventually(engine, [&engine](const PanelView&) { return engine.resting(); }));
    engine.snapshot(view);
    EXPECT_TRUE(view.enabled[controlIndex(Control::BUILD_BUTTON)]);
    EXPECT_EQ(view.results[static_cast<std::size_t>(Result::WINDSPERLAYER)], "22");
}

// A paused wind shows its progress, and the time left counts the soft start that "C" will run,
// which the plain wind's estimate does not have.
TEST(Engine, APausedWindIsPublishedWithTheRestartRampStillToCome) {
    RecordingPort port;
    VirtualClock clock;
    Engine engine(port, clock, "Test System");
    startUp(engine);
    CoilEntries coil = kSmallCoil;
    coil[Entry::WINDINGS] = "400000";  // long enough to pause in the middle
    coil[Entry::DELAY] = "3";
    engine.post(calculate(coil));
    waitFor(engine,
            [](const PanelView& v) { return v.enabled[controlIndex(Control::BUILD_BUTTON)]; });
    engine.post(command(EngineCommand::Kind::Build));
    engine.post(key('H'));
    PanelView view;
    ASSERT_TRUE(eventually(
        engine, [&engine](const PanelView&) { return engine.resting(); }, &view));
    EXPECT_FALSE(view.paused) << "homed is not paused";
    EXPECT_EQ(view.restart_extra_ms, 0);

    engine.post(key('S'));
    waitFor(engine, [](const PanelView& v) { return v.revcount > 2; });
    engine.post(key('P'));
    view = waitFor(engine, [](const PanelView& v) { return v.paused; });
    EXPECT_FALSE(view.winding);
    EXPECT_GT(view.revcount, 0);
    const std::int64_t whole_ramp = softStartExtraMilliseconds(3, 28);
    EXPECT_GT(whole_ramp, 3000) << "about 3.6 s of extra waits at 3 ms";
    EXPECT_EQ(view.restart_extra_ms, whole_ramp);

    engine.post(key('T'));
    view = waitFor(engine, [](const PanelView& v) { return !v.paused; });
    EXPECT_EQ(view.restart_extra_ms, 0) << "an ended wind restarts nothing";
    engine.shutdown();
}

// A coil the machine cannot wind as entered is said in panel 1 after the calculation, and the
// next calculation without such a note takes it back.
TEST(Engine, ACalculationsNoteIsSaidAndTakenBackByTheNextWithoutOne) {
    RecordingPort port;
    VirtualClock clock;
    Engine engine(port, clock, "Test System");
    startUp(engine);
    engine.post(calculate(kSmallCoil));  // a delay of 0
    ASSERT_TRUE(eventually(engine, [](const PanelView& v) {
        return buildEnabled(v) && v.status_text.rfind("Delay 0 ms: the motors cannot step", 0) == 0;
    }));
    CoilEntries thick = kSmallCoil;
    thick[Entry::WIRE_GAUGE] = "20";
    thick[Entry::DELAY] = "2";
    engine.post(calculate(thick));
    ASSERT_TRUE(eventually(engine, [](const PanelView& v) {
        return v.status_text.rfind("Gauge 20 needs 49 carriage steps a turn", 0) == 0;
    }));
    CoilEntries good = kSmallCoil;
    good[Entry::DELAY] = "2";
    engine.post(calculate(good));
    PanelView view;
    EXPECT_TRUE(eventually(
        engine,
        [](const PanelView& v) {
            return v.status_text == "Good parallel connection to KELDRAVOST verified.";
        },
        &view))
        << view.status_text;
    engine.shutdown();
}

TEST(Engine, ShutdownEndsALongWaitAtOnceAndSwitchesTheCoilsOff) {
    RecordingPort port;
    RealClock clock;
    Engine engine(port, clock, "Test System");
    startUp(engine);
    CoilEntries slow = kSmallCoil;
    slow[Entry::DELAY] = "30000";  // the first ramped wait would last hours
    engine.post(calculate(slow));
    waitFor(engine,
            [](const PanelView& v) { return v.enabled[controlIndex(Control::BUILD_BUTTON)]; });
    engine.post(command(EngineCommand::Kind::Build));
    engine.post(key('H'));
    engine.post(key('S'));
    waitFor(engine, [](const PanelView& v) { return v.winding; });

    const std::size_t writes_before = port.bytes().size();
    engine.shutdown();
    const std::vector<std::uint8_t> writes = port.bytes();
    ASSERT_EQ(writes.size(), writes_before + 1) << "no further step, only the coils-off write";
    EXPECT_EQ(writes.back(), 0);
}

// A back end that times its own steps (as the step box does) and stops taking them after a
// number of writes: every later wait fails, and connectionProblem() says what its own words
// are. Port and clock are one object, as they are for the box.
class FailingBackEnd final : public Port, public Clock {
  public:
    FailingBackEnd(std::size_t fail_after_writes, std::string problem)
        : fail_after_(fail_after_writes), problem_(std::move(problem)) {}

    void out32(std::int16_t, std::int16_t value) override {
        std::lock_guard lock(mutex_);
        writes_.push_back(static_cast<std::uint8_t>(value));
        if (writes_.size() == fail_after_) {
            failed_.store(true);
        }
    }
    std::int16_t inp32(std::int16_t) override { return 0; }
    void emergencyZero() noexcept override {}
    std::string connectionProblem(std::int16_t) const override {
        return failed_.load() ? problem_ : std::string();
    }

    ClockTime now() override { return now_; }
    bool sleepUntil(ClockTime deadline) override {
        if (failed_.load() || interrupted_.load()) {
            return false;
        }
        now_ = std::max(now_, deadline);
        return true;
    }
    void interrupt() noexcept override { interrupted_.store(true); }

    std::vector<std::uint8_t> writes() {
        std::lock_guard lock(mutex_);
        return writes_;
    }

  private:
    const std::size_t fail_after_;
    const std::string problem_;
    std::atomic<bool> failed_{false};
    std::atomic<bool> interrupted_{false};
    ClockTime now_{0};  // engine thread only
    std::mutex mutex_;
    std::vector<std::uint8_t> writes_;
};

// Under 1 ms a step no stepper follows: on a port that drives motors such a coil is calculated
// and shown, but BUILD COIL stays off and the status says why; where no motor turns (the
// simulated machine, a register file, a dry run) it may still be wound.
TEST(Engine, ADelayUnderOneMillisecondIsWoundOnlyWhereNoMotorTurns) {
    struct Case {
        bool motors;
        const char* delay;
        bool buildable;
    };
    const Case cases[] = {
        {true, "0", false}, {true, "-1", false}, {true, "0.4", false}, {true, "0.6", true},
        {true, "1", true},  {false, "0", true},  {false, "-3", true},  {false, "1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.motors ? "motors, delay " : "no motors, delay ") + c.delay);
        RecordingPort port;
        port.stands_for_motors = c.motors;
        VirtualClock clock;
        Engine engine(port, clock, "Test System");
        startUp(engine);
        CoilEntries coil = kSmallCoil;
        coil[Entry::DELAY] = c.delay;
        engine.post(calculate(coil));
        const PanelView view = waitFor(engine, [](const PanelView& v) { return v.has_estimates; });
        EXPECT_EQ(view.enabled[controlIndex(Control::BUILD_BUTTON)], c.buildable);
        EXPECT_EQ(view.results[static_cast<std::size_t>(Result::WINDSPERLAYER)], "22")
            << "the coil is calculated and shown all the same";
        const bool warned = view.status_text.find(
                                "the motors cannot step at that rate; enter 1 "
                                "ms or more to wind") != std::string::npos;
        EXPECT_EQ(warned, std::string_view(c.delay) != "1" && std::string_view(c.delay) != "0.6")
            << view.status_text;
        engine.shutdown();
    }
}

// A back end that stops taking steps mid-wind ends the stepping; the operator is told in a box
// and in the status panel, in the back end's own words, and nothing but the coils-off byte is
// written after it failed. Building again tells it again instead of doing nothing in silence.
TEST(Engine, APortThatStopsTakingStepsMidWindIsToldInABoxWithItsOwnWords) {
    struct Case {
        std::string problem;   // what the back end says
        std::string sentence;  // how the box begins it
        std::string note;      // status panel 1
    };
    const Case cases[] = {
        {"the step box on /dev/ttyACM0 stopped answering: its own watchdog has switched the coils "
         "off.",
         "The step box on /dev/ttyACM0 stopped answering: its own watchdog has switched the coils "
         "off.",
         "Stepping stopped: the step box on /dev/ttyACM0 stopped answering"},
        {"", "The port took no further step.", "Stepping stopped: the port took no further step"},
    };
    constexpr std::size_t kFailAfterWrites = 200;  // well into the wind of kSmallCoil
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        FailingBackEnd back_end(kFailAfterWrites, c.problem);
        Engine engine(back_end, back_end, "Test System");
        startUp(engine);
        // A back end of motors takes no coil at a delay under 1 ms; the clock is the back end's
        // own virtual one, so the delay costs no time.
        CoilEntries coil = kSmallCoil;
        coil[Entry::DELAY] = "1";
        engine.post(calculate(coil));
        ASSERT_TRUE(eventually(engine, buildEnabled));
        engine.post(command(EngineCommand::Kind::Build));
        engine.post(key('H'));
        engine.post(key('S'));

        PanelView view;
        ASSERT_TRUE(eventually(
            engine, [](const PanelView& v) { return v.message.has_value(); }, &view));
        EXPECT_EQ(view.message->title, "STEPPING STOPPED");
        EXPECT_EQ(view.message->icon, MessageIcon::Exclamation);
        EXPECT_TRUE(view.message->text.starts_with(c.sentence + "\n\n")) << view.message->text;
        EXPECT_EQ(view.status_text, c.note);
        EXPECT_EQ(view.coils, 0);
        EXPECT_LT(view.revcount, 44) << "the wind did not finish";
        const std::vector<std::uint8_t> writes = back_end.writes();
        ASSERT_GE(writes.size(), kFailAfterWrites);
        for (std::size_t i = kFailAfterWrites; i < writes.size(); ++i) {
            EXPECT_EQ(writes[i], 0) << "write " << i << " came after the back end failed";
        }

        engine.acknowledgeMessage(view.message->id);
        ASSERT_TRUE(eventually(engine, [](const PanelView& v) { return !v.message.has_value(); }));
        engine.post(command(EngineCommand::Kind::Build));
        ASSERT_TRUE(eventually(
            engine, [](const PanelView& v) { return v.message.has_value(); }, &view));
        EXPECT_EQ(view.message->title, "STEPPING STOPPED");
        engine.shutdown();
    }
}

}  // namespace
}  // namespace keldravost
