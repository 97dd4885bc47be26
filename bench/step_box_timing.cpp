// Step timing of the USB step box against the PC's own, and the key latency with the horizon.
//
//   build/default/bench/step_box_timing [TURNS]
//
// 0. The box at a real chip's pace: whole small coils (three turns) at 1 ms Wave, 3 ms and 10 ms
//    Hi-Torque, and 3 ms behind a USB bridge that holds the box's replies 4 ms and 16 ms (a step
//    the host sent late or as a start step is one the box had to time from its arrival, its
//    period stretched), through the program's own back end to the firmware a board runs, on the
//    simulated chip behind a pseudo-terminal, its time following the wall clock. Each period from
//    the pin changes' cycle counts against the delays the host sent, and against the dry run's;
//    steps a timer wrap late; the box's own count of late steps; the longest the box went without a
//    word from the host while it had work. Then the all-off byte's latency on the simulated chip,
//    from the end of its stop bit to the lines off, at 40 moments spread over a tick.
// 1. The box: a wind's byte stream, exactly as the dry run writes it, played by the firmware on
//    the simulated chip; each period is read from the pin changes' cycle counts (16 per us).
// 2. The PC: the same wind on the machine's steady clock (sleep then spin), each write stamped
//    on the steady clock, as the program steps a parallel port.
//    For both: median, 99th percentile and worst |period - commanded wait|, and the drift (the
//    whole run's length against the sum of the waits).
// 3. Key latency: the window's engine winding through the program's step box back end, to the
//    simulated box behind a pseudo-terminal at real-time pace; "P" posted, then the time (in the
//    box's cycles) until its lines are off, against the horizon plus one step.
// Rows marked "beside 10 busy loops" wind with ten threads spinning in this process meanwhile,
// as on a computer busy with other work (bench/step_box_keys measures the keys at a ramp's
// first step against a parallel port).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "box/box_frames.h"
#include "box/pty_box.h"
#include "box/simulated_box.h"
#include "engine/engine.h"
#include "engine/key_script.h"
#include "engine/scripted_wind.h"
#include "port/box/box_port.h"
#include "support/entries_with.h"
#include "support/recording_port.h"
#include "time/real_clock.h"

namespace keldravost {
namespace {

using testing::SimulatedBox;

struct Write {
    std::int64_t time_ns;
    std::uint8_t coils;
};

class StampingPort final : public Port {
  public:
    explicit StampingPort(Clock& clock) : clock_(clock) { writes.reserve(1 << 20); }
    void out32(std::int16_t, std::int16_t value) override {
        writes.push_back({clock_.now().count(), static_cast<std::uint8_t>(value & 0xFF)});
    }
    std::int16_t inp32(std::int16_t) override { return 0x3F; }
    void emergencyZero() noexcept override {}
    std::vector<Write> writes;

  private:
    Clock& clock_;
};

std::vector<Write> wind(Clock& clock, const char* delay, const char* turns) {
    StampingPort port(clock);
    ScriptedWindSetup setup;
    setup.entries = entriesWith({{Entry::LENGTH, "1.0"},
                                 {Entry::WIRE_GAUGE, "30"},
                                 {Entry::WINDINGS, turns},
                                 {Entry::DELAY, delay}});
    setup.keys = parseKeyScript("H S").keys;
    runScriptedWind(port, clock, setup);
    return std::move(port.writes);
}

struct Figures {
    double median_us, p99_us, worst_us, drift_percent;
    std::size_t periods;
};

// Periods between successive changes of the lines against the commanded ones; writes with no
// wait before them (the coils-off 0 right after a step) are left out, as they have no period.
Figures compare(const std::vector<std::int64_t>& measured_ns,
                const std::vector<std::int64_t>& commanded_ns) {
    std::vector<double> errors;
    std::int64_t measured_total = 0;
    std::int64_t commanded_total = 0;
    for (std::size_t i = 1; i < measured_ns.size(); ++i) {
        const std::int64_t commanded = commanded_ns[i] - commanded_ns[i - 1];
        if (commanded <= 0) {
            continue;
        }
        const std::int64_t measured = measured_ns[i] - measured_ns[i - 1];
        errors.push_back(std::abs(static_cast<double>(measured - commanded)) / 1000.0);
        measured_total += measured;
        commanded_total += commanded;
    }
    std::sort(errors.begin(), errors.end());
    Figures f{};
    f.periods = errors.size();
    if (errors.empty()) {
        return f;
    }
    f.median_us = errors[errors.size() / 2];
    f.p99_us = errors[std::min(errors.size() - 1, errors.size() * 99 / 100)];
    f.worst_us = errors.back();
    f.drift_percent = 100.0 * static_cast<double>(measured_total - commanded_total) /
                      static_cast<double>(commanded_total);
    return f;
}

void print(const char* who, const char* delay, const Figures& f) {
    std::printf("| %s ms | %s | %zu | %.2f us | %.2f us | %.2f us | %.4f %% |\n", delay, who,
                f.periods, f.median_us, f.p99_us, f.worst_us, f.drift_percent);
}

// The box: the dry run's stream through the firmware on the simulated chip, with credits.
std::vector<SimulatedBox::PinChange> playOnBox(const std::vector<Write>& stream) {
    SimulatedBox box(testing::stepBoxFirmwareElf());
    testing::MessageReader reader;
    box.runFor(16'000);
    box.send(testing::helloFrame());
    box.send(testing::machineFrames(BOX_MODE_PHASES));
    box.runUntilSent();
    box.runFor(32'000);
    std::uint16_t played = 0;
    std::uint16_t sent = 0;
    std::size_t next = 0;
    std::uint64_t last_sent_cycle = box.cycle();
    while (next < stream.size() || sent != played) {
        while (next < stream.size() && ((sent - played) & 0x0FFF) < BOX_QUEUE_CAPACITY) {
            const std::uint32_t delay =
                next == 0
                    ? 250u
                    : static_cast<std::uint32_t>((stream[next].time_ns - stream[next - 1].time_ns) /
                                                 (1000 * BOX_TICK_US));
            box.send(testing::stepFrame(sent, stream[next].coils, delay, next == 0));
            ++next;
            sent = static_cast<std::uint16_t>((sent + 1) & 0x0FFF);
            last_sent_cycle = box.cycle();
        }
        box.runFor(4000);
        if (box.wireIdle() && box.cycle() - last_sent_cycle > 16'000 * BOX_KEEPALIVE_MS) {
            box.send(BOX_KEEP_ALIVE);
            last_sent_cycle = box.cycle();
        }
        for (const auto& m : reader.read(box.takeReceived())) {
            if (m.type == BOX_PLAYED) {
                played = box_unpack12(m.values.data());
            }
        }
    }
    return box.steps();
}

void stepTiming(const char* delay, const char* turns) {
    VirtualClock virtual_clock;
    const std::vector<Write> commanded = wind(virtual_clock, delay, turns);

    // Changes of the lines only: that is what the box's pins can show.
    std::vector<std::int64_t> commanded_ns;
    std::uint8_t lines = 0;
    for (const Write& w : commanded) {
        if (w.coils != lines) {
            commanded_ns.push_back(w.time_ns);
            lines = w.coils;
        }
    }
    const auto steps = playOnBox(commanded);
    std::vector<std::int64_t> box_ns;
    for (const auto& s : steps) {
        box_ns.push_back(static_cast<std::int64_t>(s.cycle) * 1000 / 16);
    }
    if (box_ns.size() == commanded_ns.size()) {
        print("box (simulated cycles)", delay, compare(box_ns, commanded_ns));
    } else {
        std::printf("| %s ms | box | %zu changes seen, %zu commanded: NOT COMPARABLE |\n", delay,
                    box_ns.size(), commanded_ns.size());
    }

    RealClock real_clock;
    const std::vector<Write> pc = wind(real_clock, delay, turns);
    std::vector<std::int64_t> pc_ns;
    std::vector<std::int64_t> pc_commanded_ns;
    for (std::size_t i = 0; i < pc.size() && i < commanded.size(); ++i) {
        pc_ns.push_back(pc[i].time_ns);
        pc_commanded_ns.push_back(commanded[i].time_ns);
    }
    print("PC (steady clock)", delay, compare(pc_ns, pc_commanded_ns));
}

struct Spread {
    double median, p99, worst;
};

Spread spreadOf(std::vector<double> values) {
    if (values.empty()) {
        return {0, 0, 0};
    }
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2],
            values[std::min(values.size() - 1, values.size() * 99 / 100)], values.back()};
}

// One whole coil through the back end to the paced simulated box.
void pacedWind(const char* name, std::int16_t motor_mode, const char* delay,
               testing::PtyBox::ReplyHold hold = {}) {
    ScriptedWindSetup setup;
    setup.entries = entriesWith({{Entry::LENGTH, "0.1"},
                                 {Entry::WIRE_GAUGE, "20"},
                                 {Entry::WINDINGS, "2"},
                                 {Entry::DELAY, delay}});
    setup.motor_mode = motor_mode;
    setup.keys = parseKeyScript("H S").keys;
    VirtualClock virtual_clock;
    RecordingPort dry_port(virtual_clock);
    (void)runScriptedWind(dry_port, virtual_clock, setup);
    std::vector<std::int64_t> dry_us;  // the due time of each change of the lines
    std::vector<std::size_t> dry_index;
    std::uint8_t lines = 0;
    const auto writes = dry_port.writes();
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (writes[i].value != lines) {
            dry_us.push_back(
                std::chrono::duration_cast<std::chrono::microseconds>(writes[i].time).count());
            dry_index.push_back(i);
            lines = writes[i].value;
        }
    }

    testing::PtyBox box(testing::stepBoxFirmwareElf(), hold);
    BoxPort back_end(box.terminal());
    if (!back_end.connect()) {
        std::printf("| %s | %s |\n", name, back_end.connectionProblem(0).c_str());
        return;
    }
    const ScriptedWindOutcome outcome = runScriptedWind(back_end, back_end.clock(), setup);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const bool answered = back_end.refreshStatus();
    const auto steps = box.steps();
    const auto delivered = box.delivered();
    // The frames' delays, in order, and the longest gap between the host's bytes while the box
    // had work (from the first step frame to the last change).
    std::vector<std::uint64_t> sent_cycles;
    std::vector<std::uint64_t> arrived_cycles;
    std::vector<bool> start_frames;
    box_reader reader{};
    box_reader_reset(&reader);
    std::uint64_t first_frame = 0;
    for (const auto& byte : delivered) {
        std::uint8_t code = 0;
        std::uint8_t detail = 0;
        if (box_reader_feed(&reader, byte.byte, &code, &detail) == BOX_READ_FRAME &&
            (reader.type == BOX_STEP || reader.type == BOX_STEP_START)) {
            sent_cycles.push_back(box_step_delay(reader.values) * SimulatedBox::kCyclesPerTick);
            arrived_cycles.push_back(byte.cycle + SimulatedBox::cyclesPerByte());
            start_frames.push_back(reader.type == BOX_STEP_START);
            if (first_frame == 0) {
                first_frame = byte.cycle;
            }
        }
    }
    std::uint64_t silence = 0;
    std::uint64_t last = first_frame;
    for (const auto& byte : delivered) {
        if (byte.cycle > first_frame && !steps.empty() && byte.cycle <= steps.back().cycle) {
            silence = std::max(silence, byte.cycle - last);
            last = byte.cycle;
        }
    }
    std::vector<double> against_sent_us;
    std::vector<double> against_dry_us;
    std::size_t wrap_late = 0;
    std::size_t host_late = 0;
    // Which frame carries each write: a 0 after a 0 (the dry run's first writes among them)
    // changes nothing on the lines and goes out as no frame.
    std::vector<std::size_t> frame_of(writes.size(), SIZE_MAX);
    std::size_t frames = 0;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (writes[i].value != 0 || (i > 0 && writes[i - 1].value != 0)) {
            frame_of[i] = frames++;
        }
    }
    if (steps.size() == dry_us.size() && sent_cycles.size() == frames) {
        for (std::size_t i = 1; i < steps.size(); ++i) {
            if (dry_us[i] == dry_us[i - 1]) {
                continue;  // the 0 right after a step: no wait of its own
            }
            std::uint64_t sent = 0;
            for (std::size_t k = dry_index[i - 1] + 1; k <= dry_index[i]; ++k) {
                if (frame_of[k] != SIZE_MAX) {
                    sent += sent_cycles[frame_of[k]];
                }
            }
            const auto played = static_cast<double>(steps[i].cycle - steps[i - 1].cycle);
            // Sent after its time (or too near it to be read first), or after the box had run
            // out of steps: the host was late, and the box rightly played it at once.
            const std::size_t frame = frame_of[dry_index[i]];
            if (start_frames[frame] ||
                arrived_cycles[frame] + 50 * 64 > steps[i - 1].cycle + sent) {
                ++host_late;
                continue;
            }
            against_sent_us.push_back(std::abs(played - static_cast<double>(sent)) / 16.0);
            against_dry_us.push_back(
                std::abs(played - static_cast<double>((dry_us[i] - dry_us[i - 1]) * 16)) / 16.0);
            if (played > static_cast<double>(sent) + 32768.0 * 64.0) {
                ++wrap_late;
            }
        }
    }
    const Spread sent = spreadOf(against_sent_us);
    const Spread dry = spreadOf(against_dry_us);
    std::printf(
        "| %s | %s | %zu (%zu sent late) | %.2f / %.2f / %.2f us | %.2f / %.2f / %.2f us | %zu | "
        "%s "
        "| %.1f ms | %.1f ms |\n",
        name, outcome.end == WindEnd::StoodStill ? "wound" : back_end.connectionProblem(0).c_str(),
        against_sent_us.size(), host_late, sent.median, sent.p99, sent.worst, dry.median, dry.p99,
        dry.worst, wrap_late, answered ? std::to_string(back_end.lateSteps()).c_str() : "?",
        static_cast<double>(silence) / 16000.0, static_cast<double>(box.slippedCycles()) / 16000.0);
}

// The all-off byte on the simulated chip while a coil is on and steps are queued: from the end of
// its stop bit to the last line off, at moments spread over a tick and a step.
void allOffLatency() {
    std::vector<double> latencies_us;
    for (int trial = 0; trial < 40; ++trial) {
        SimulatedBox box(testing::stepBoxFirmwareElf());
        box.runFor(16'000);
        box.send(testing::helloFrame());
        box.send(testing::machineFrames(BOX_MODE_PHASES));
        box.runUntilSent();
        box.runFor(32'000);
        box.send(testing::stepFrame(0, 0x33, 10, true));
        for (int i = 0; i < 5; ++i) {
            box.send(testing::stepFrame(static_cast<std::uint16_t>(i + 1), i % 2 == 0 ? 0x66 : 0x33,
                                        250));
        }
        box.runUntilSent();
        box.runFor(16'000 + static_cast<std::uint64_t>(trial) * 37);
        box.send(BOX_ALL_OFF);
        box.runUntilSent();
        const std::uint64_t stop_bit_end =
            box.delivered().back().cycle + SimulatedBox::cyclesPerByte();
        box.runFor(16'000);
        const auto changes = box.pinChanges();
        if (box.coils() != 0 || changes.empty()) {
            std::printf("all-off: the lines stayed on in trial %d\n", trial);
            return;
        }
        latencies_us.push_back(static_cast<double>(changes.back().cycle -
                                                   std::min(changes.back().cycle, stop_bit_end)) /
                               16.0);
    }
    const Spread s = spreadOf(latencies_us);
    std::printf(
        "\n| all-off byte, end of its stop bit to the lines off | trials | median | worst |\n"
        "|---|---|---|---|\n| simulated chip, lines on, steps queued | %zu | %.2f us | %.2f us |\n",
        latencies_us.size(), s.median, s.worst);
}

void keyLatency() {
    testing::PtyBox box;
    BoxPort back_end(box.terminal());
    if (!back_end.connect()) {
        std::printf("key latency: %s\n", back_end.connectionProblem(0).c_str());
        return;
    }
    Engine engine(back_end, back_end.clock(), "Linux");
    engine.start();
    auto post = [&](EngineCommand::Kind kind, std::int16_t value = 0) {
        EngineCommand command;
        command.kind = kind;
        command.value = value;
        engine.post(command);
    };
    post(EngineCommand::Kind::InitialiseConstants);
    post(EngineCommand::Kind::SelectMotorMode, 0);
    EngineCommand calculate;
    calculate.kind = EngineCommand::Kind::Calculate;
    calculate.entries =
        entriesWith({{Entry::LENGTH, "1.0"}, {Entry::WIRE_GAUGE, "30"}, {Entry::WINDINGS, "2000"}});
    engine.post(calculate);
    post(EngineCommand::Kind::Build);
    post(EngineCommand::Kind::Key, 'H');
    post(EngineCommand::Kind::Key, 'S');
    std::vector<double> latencies_ms;
    for (int trial = 0; trial < 6; ++trial) {
        // Past the ramp: 3 ms steps for a while.
        const std::size_t from = box.steps().size();
        while (box.steps().size() < from + (trial == 0 ? 400 : 150)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::uint64_t posted = box.cycle();
        post(EngineCommand::Kind::Key, 'P');
        while (box.coils() != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto steps = box.steps();
        std::uint64_t off = steps.back().cycle;
        for (auto it = steps.rbegin(); it != steps.rend() && it->coils == 0; ++it) {
            off = it->cycle;
        }
        latencies_ms.push_back(static_cast<double>(off - std::min(off, posted)) / 16000.0);
        post(EngineCommand::Kind::Key, 'C');
    }
    engine.shutdown();
    std::sort(latencies_ms.begin(), latencies_ms.end());
    const double limit_ms =
        std::chrono::duration<double, std::milli>(back_end.largestHorizon()).count() + 3.0;
    std::printf(
        "\n| key | trials | median | worst | limit (horizon + one step) | holds? |\n"
        "|---|---|---|---|---|---|\n"
        "| \"P\" until the lines are off | %zu | %.2f ms | %.2f ms | %.0f ms | %s |\n",
        latencies_ms.size(), latencies_ms[latencies_ms.size() / 2], latencies_ms.back(), limit_ms,
        latencies_ms.back() <= limit_ms ? "yes" : "no");
}

}  // namespace
}  // namespace keldravost

namespace keldravost {
namespace {

// Threads that keep processors busy while they live, as other programs would.
class BusyLoops {
  public:
    explicit BusyLoops(int count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this] {
                std::uint64_t spins = 0;
                while (!stop_.load(std::memory_order_relaxed)) {
                    ++spins;
                }
                sink_.fetch_add(spins);
            });
        }
    }
    ~BusyLoops() {
        stop_.store(true);
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sink_{0};
    std::vector<std::thread> threads_;
};

}  // namespace
}  // namespace keldravost

int main(int argc, char** argv) {
    const char* turns = argc > 1 ? argv[1] : "90";
    std::printf(
        "| wind at a real chip's pace | end | periods | vs delays sent (median / p99 / worst) | "
        "vs dry run | wrap-late | box's late count | longest silence | simulation behind |\n"
        "|---|---|---|---|---|---|---|---|---|\n");
    keldravost::pacedWind("1 ms Wave", 0, "1");
    keldravost::pacedWind("3 ms Hi-Torque", 1, "3");
    keldravost::pacedWind("10 ms Hi-Torque", 1, "10");
    // Behind a USB bridge that holds the replies back: an Uno's 16U2, an FT232R's default.
    using std::chrono::milliseconds;
    keldravost::pacedWind("3 ms Hi-Torque, replies held 4 ms", 1, "3",
                          {milliseconds(4), milliseconds(4)});
    keldravost::pacedWind("3 ms Hi-Torque, replies held 16 ms", 1, "3",
                          {milliseconds(16), milliseconds(16)});
    {
        const keldravost::BusyLoops busy(10);
        keldravost::pacedWind("1 ms Wave, beside 10 busy loops", 0, "1");
        keldravost::pacedWind("3 ms Hi-Torque, beside 10 busy loops", 1, "3");
        keldravost::pacedWind("3 ms Hi-Torque, replies held 4 ms, beside 10 busy loops", 1, "3",
                              {milliseconds(4), milliseconds(4)});
        keldravost::pacedWind("3 ms Hi-Torque, replies held 16 ms, beside 10 busy loops", 1, "3",
                              {milliseconds(16), milliseconds(16)});
    }
    keldravost::allOffLatency();
    std::printf("\n");
    std::printf(
        "| delay | clock | periods | median error | p99 | worst | drift |\n"
        "|---|---|---|---|---|---|---|\n");
    for (const char* delay : {"1", "3"}) {
        keldravost::stepTiming(delay, turns);
    }
    keldravost::keyLatency();
    return 0;
}
