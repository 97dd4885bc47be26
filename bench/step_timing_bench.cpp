// How closely the steps follow their deadlines on the real path: the engine thread with the
// machine's clock, the simulated machine behind a port that stamps each write, and the real main
// window on Qt's offscreen platform kept busy with repaints and a resize storm the whole time.
// Each wind is paired write by write with the same wind in virtual time, whose stamps are the
// exact sums of the commanded waits. The same winds with a plain sleep to each deadline show
// what the sleep-then-spin clock gains. Then the time from a key posted to the window to the
// first write that obeys it.
//
// Run: build/default/bench/step_timing_bench [DELAY_MS]   (about 75 s for both delays; prints
// a table)
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "calculator/machine_constants.h"
#include "calculator/speed_ramp.h"
#include "controller/controller.h"
#include "engine/key_script.h"
#include "engine/scripted_wind.h"
#include "step_period_figures.h"
#include "time/real_clock.h"
#include "time/realtime_scheduling.h"
#include "window_harness.h"

namespace keldravost::bench {
namespace {

constexpr const char* kTurns = "90";  // one layer of 90 turns: 4,320 winder steps
constexpr std::size_t kRecordCapacity = 20000;
constexpr ClockTime kCatchUpThreshold = std::chrono::microseconds(50);
constexpr std::int16_t kRampSteps = machine::DELAY_STEP;  // the waits of a fresh ramp

// The same wind in virtual time: its stamps are the commanded waits summed.
std::vector<StampedWrite> commandedSteps(const char* delay_ms) {
    VirtualClock clock;
    SimulatedMachine machine;
    StampingPort port(machine, clock, kRecordCapacity);
    ScriptedWindSetup setup;
    setup.entries = coilEntries(kTurns, delay_ms);
    setup.keys = parseKeyScript("H S").keys;
    runScriptedWind(port, clock, setup);
    return windSteps(port.writes(), port.count(), ClockTime(0));
}

// Keeps the window thread as busy as an operator dragging the window's edge while it redraws.
class WindowStorm {
  public:
    explicit WindowStorm(QWidget& window) : window_(window), base_(window.size()) {
        QObject::connect(&timer_, &QTimer::timeout, &window_, [this] {
            ++tick_;
            window_.resize(base_.width() + tick_ % 60, base_.height() + (tick_ * 7) % 40);
            window_.repaint();
        });
        timer_.start(0);
    }
    ~WindowStorm() { window_.resize(base_); }
    long frames() const { return tick_; }

  private:
    QWidget& window_;
    QSize base_;
    QTimer timer_;
    long tick_ = 0;
};

struct TimingFigures : PeriodFigures {
    double engine_core_percent = 0;
    long window_frames = 0;
};

TimingFigures measureWind(Clock& clock, const char* delay_ms,
                          const std::vector<StampedWrite>& commanded) {
    TimingFigures figures;
    WindowRig rig(clock, kRecordCapacity);
    WindowStorm storm(rig.window);
    if (!calculateAndBuild(rig, coilEntries(kTurns, delay_ms)) || !applyKey(rig, 'H')) {
        std::fprintf(stderr, "could not arm the machine\n");
        return figures;
    }
    const long engine_tid = threadNamed("step-engine");
    const ClockTime cpu_before = threadProcessorTime(engine_tid);
    const ClockTime started = steadyNow();
    rig.engine.post(engineCommand(EngineCommand::Kind::Key, 'S'));
    const bool done = runEventsUntil(
        [&] {
            const PanelView view = rig.view();
            return view.revcount >= view.total_windings && view.total_windings > 0 && !view.winding;
        },
        std::chrono::minutes(2));
    const ClockTime finished = steadyNow();
    const ClockTime cpu_used = threadProcessorTime(engine_tid) - cpu_before;
    figures.window_frames = storm.frames();
    if (!done) {
        std::fprintf(stderr, "the wind did not finish\n");
        return figures;
    }

    const std::vector<StampedWrite> steps = windSteps(rig.port.writes(), rig.port.count(), started);
    static_cast<PeriodFigures&>(figures) = periodFigures(steps, commanded, kCatchUpThreshold);
    if (!figures.paired) {
        return figures;
    }
    figures.engine_core_percent = 100.0 * seconds(cpu_used) / seconds(finished - started);
    return figures;
}

void printFigures(const char* clock_name, const char* delay_ms, const TimingFigures& f) {
    if (!f.paired) {
        std::printf("%-16s %5s ms  (no figures: see the message above)\n", clock_name, delay_ms);
        return;
    }
    std::printf("%-16s %5s ms %8zu %10.2f %10.2f %10.1f %9.4f %8zu %9.2f %9ld\n", clock_name,
                delay_ms, f.periods, f.median_us, f.p99_us, f.worst_us, f.drift_percent,
                f.catch_up_bursts, f.engine_core_percent, f.window_frames);
}

struct KeyLatency {
    std::vector<double> pause_ms;     // "P" posted until the first 0 written
    std::vector<double> continue_ms;  // "C" posted until the first coil byte, less its ramped wait
};

// Waits for the first write at or after since that satisfies obeys; returns its time, or -1.
ClockTime firstWriteAfter(WindowRig& rig, ClockTime since,
                          const std::function<bool(std::uint8_t)>& obeys) {
    ClockTime found{-1};
    std::size_t looked = 0;
    runEventsUntil(
        [&] {
            const std::size_t count = std::min(rig.port.count(), rig.port.writes().size());
            for (; looked < count; ++looked) {
                const StampedWrite& write = rig.port.writes()[looked];
                if (write.time >= since && obeys(write.byte)) {
                    found = write.time;
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(5));
    return found;
}

// Until the start ramp is over: the last steps come at the base delay.
bool waitForFullSpeed(WindowRig& rig, ClockTime base_wait) {
    return runEventsUntil(
        [&] {
            const std::size_t count = std::min(rig.port.count(), rig.port.writes().size());
            if (count < 3) {
                return false;
            }
            const std::vector<StampedWrite>& writes = rig.port.writes();
            return writes[count - 1].byte != 0 && writes[count - 2].byte != 0 &&
                   writes[count - 1].time - writes[count - 2].time < base_wait * 3 / 2;
        },
        std::chrono::seconds(10));
}

// "P" is obeyed at the next yield of the stepping loop, after the wait in progress: at full
// speed within one step. "C" starts the ramp afresh, so its first coil byte comes one full
// ramped wait after the key is applied; that wait is taken off.
KeyLatency measureKeyLatency(std::int16_t delay_ms, int trials) {
    KeyLatency latency;
    RealClock clock;
    WindowRig rig(clock, 200000);
    WindowStorm storm(rig.window);
    const std::string delay_text = std::to_string(delay_ms);
    const auto base_wait = ClockTime(std::chrono::milliseconds(delay_ms));
    const auto first_ramped_wait =
        ClockTime(std::chrono::milliseconds(rampedDelayMilliseconds(delay_ms, kRampSteps)));
    if (!calculateAndBuild(rig, coilEntries(kTurns, delay_text.c_str())) || !applyKey(rig, 'H') ||
        !applyKey(rig, 'S')) {
        return latency;
    }
    QWidget* build_button = rig.window.findChild<QWidget*>(QStringLiteral("BUILD_BUTTON"));
    rig.window.activateWindow();
    build_button->setFocus(Qt::OtherFocusReason);
    auto type = [&](Qt::Key key, const char* text) {
        QWidget* target =
            QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : build_button;
        const ClockTime posted = steadyNow();
        QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier,
                                                          QString::fromLatin1(text)));
        return posted;
    };
    for (int trial = 0; trial < trials; ++trial) {
        if (!waitForFullSpeed(rig, base_wait)) {
            break;
        }
        const ClockTime pause_posted = type(Qt::Key_P, "p");
        const ClockTime paused =
            firstWriteAfter(rig, pause_posted, [](std::uint8_t byte) { return byte == 0; });
        if (paused.count() >= 0) {
            latency.pause_ms.push_back(
                std::chrono::duration<double, std::milli>(paused - pause_posted).count());
        }
        runEventsFor(std::chrono::milliseconds(20));
        const ClockTime continue_posted = type(Qt::Key_C, "c");
        const ClockTime continued =
            firstWriteAfter(rig, continue_posted, [](std::uint8_t byte) { return byte != 0; });
        if (continued.count() >= 0) {
            latency.continue_ms.push_back(std::chrono::duration<double, std::milli>(
                                              continued - continue_posted - first_ramped_wait)
                                              .count());
        }
    }
    return latency;
}

void printLatency(const char* what, std::vector<double> values_ms, int trials) {
    std::sort(values_ms.begin(), values_ms.end());
    if (values_ms.empty()) {
        std::printf("%-44s no key was obeyed in %d trials\n", what, trials);
        return;
    }
    std::printf("%-44s %2zu/%d   median %6.3f ms   worst %6.3f ms\n", what, values_ms.size(),
                trials, values_ms[values_ms.size() / 2], values_ms.back());
}

}  // namespace
}  // namespace keldravost::bench

int main(int argc, char** argv) {
    using namespace keldravost;
    using namespace keldravost::bench;
    useOffscreenWindowsUnlessSet();
    QApplication application(argc, argv);

    std::printf(
        "Step timing on the simulated machine, %s turns, window kept busy "
        "(|period - commanded wait|, microseconds)\n\n",
        kTurns);
    std::printf("%-16s %8s %8s %10s %10s %10s %9s %8s %9s %9s\n", "clock", "delay", "periods",
                "median", "p99", "worst", "drift %", "bursts", "core %", "frames");
    struct Row {
        const char* delay_ms;
        TimingFigures spin;
        TimingFigures plain;
    };
    std::vector<Row> rows = {{"1", {}, {}}, {"3", {}, {}}};
    if (argc > 1) {
        rows = {{argv[1], {}, {}}};  // one delay only, in milliseconds
    }
    for (Row& row : rows) {
        const std::vector<StampedWrite> commanded = commandedSteps(row.delay_ms);
        {
            RealClock clock;
            row.spin = measureWind(clock, row.delay_ms, commanded);
            printFigures("sleep then spin", row.delay_ms, row.spin);
        }
        {
            PlainSleepClock clock;
            row.plain = measureWind(clock, row.delay_ms, commanded);
            printFigures("plain sleep", row.delay_ms, row.plain);
        }
    }
    std::printf("\nGain of sleep-then-spin over the plain sleep (plain / spin):\n");
    for (const Row& row : rows) {
        if (row.spin.paired && row.plain.paired) {
            std::printf("  %s ms: median %.0fx, p99 %.0fx, drift %.0fx\n", row.delay_ms,
                        row.plain.median_us / std::max(row.spin.median_us, 0.01),
                        row.plain.p99_us / std::max(row.spin.p99_us, 0.01),
                        std::abs(row.plain.drift_percent) /
                            std::max(std::abs(row.spin.drift_percent), 1e-6));
        }
    }

    const int trials = 6;
    std::printf(
        "\nKey latency at 3 ms steps after the ramp, window kept busy (key posted to BUILD COIL "
        "until the first port write that obeys it; limit 4 ms):\n");
    const KeyLatency latency = measureKeyLatency(3, trials);
    printLatency("  \"P\" until the first 0", latency.pause_ms, trials);
    printLatency("  \"C\" until the first coil byte, less its ramp", latency.continue_ms, trials);
    return 0;
}
