// What the timing, idle-cost and memory harnesses share: the program's own engine and main window
// on the simulated machine, a port that stamps every write with the clock's time, and readings of
// processor time per thread and per process. Header only: each *_bench.cpp is a program of its own.
#pragma once

#include <dirent.h>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_channel.h"
#include "port/simulated_machine.h"
#include "support/entries_with.h"
#include "ui/main_window.h"

namespace keldravost::bench {

// The windows draw on Qt's offscreen platform unless the caller chose another.
inline void useOffscreenWindowsUnlessSet() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
}

struct StampedWrite {
    ClockTime time;
    std::uint8_t byte;
};

// Passes every write on to the simulated machine and keeps its moment on the given clock. The
// record is reserved up front, so a step costs no allocation; writes beyond it are counted only.
class StampingPort final : public Port {
  public:
    StampingPort(Port& inner, Clock& clock, std::size_t capacity) : inner_(inner), clock_(clock) {
        writes_.reserve(capacity);
    }

    void out32(std::int16_t address, std::int16_t value) override {
        const ClockTime time = clock_.now();
        inner_.out32(address, value);
        if (writes_.size() < writes_.capacity()) {
            writes_.push_back({time, static_cast<std::uint8_t>(value)});
        }
        count_.fetch_add(1, std::memory_order_release);
    }
    std::int16_t inp32(std::int16_t address) override { return inner_.inp32(address); }
    void emergencyZero() noexcept override { inner_.emergencyZero(); }

    // Read by the window thread while the engine writes: only the first count() entries.
    std::size_t count() const { return count_.load(std::memory_order_acquire); }
    const std::vector<StampedWrite>& writes() const { return writes_; }

  private:
    Port& inner_;
    Clock& clock_;
    std::vector<StampedWrite> writes_;
    std::atomic<std::size_t> count_{0};
};

inline EngineCommand engineCommand(EngineCommand::Kind kind, std::int16_t value = 0) {
    EngineCommand command;
    command.kind = kind;
    command.value = value;
    return command;
}

inline CoilEntries coilEntries(const char* turns, const char* delay_ms) {
    return entriesWith({{Entry::CORE_DIA, "0.5"},
                        {Entry::LENGTH, "0.9"},
                        {Entry::WIRE_GAUGE, "30"},
                        {Entry::WINDINGS, turns},
                        {Entry::DELAY, delay_ms}});
}

// The program as the window program puts it together, on the simulated machine.
struct WindowRig {
    WindowRig(Clock& clock, std::size_t record_capacity)
        : port(machine, clock, record_capacity),
          engine(port, clock, "Benchmark"),
          channel(engine),
          window(channel) {
        engine.start();
        window.formLoad(coilEntries("90", "3"), 0, 0);
        window.show();
    }
    ~WindowRig() { window.close(); }

    PanelView view() const {
        PanelView published;
        engine.snapshot(published);
        return published;
    }

    SimulatedMachine machine;
    StampingPort port;
    Engine engine;
    EngineChannelTo<Engine> channel;
    MainWindow window;
};

// Runs the window's event loop until condition holds (looked at every 2 ms) or timeout passes.
inline bool runEventsUntil(const std::function<bool()>& condition,
                           std::chrono::milliseconds timeout) {
    if (condition()) {
        return true;
    }
    QEventLoop loop;
    QTimer check;
    bool held = false;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition()) {
            held = true;
            loop.quit();
        }
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    check.start(2);
    loop.exec();
    return held || condition();
}

// Runs the window's event loop for a while, as an operator's idle window would.
inline void runEventsFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// Calculate, then the build command; returns once the machine is armed (the entries closed, the
// loop standing still until the operator jogs or homes).
inline bool calculateAndBuild(WindowRig& rig, const CoilEntries& entries) {
    EngineCommand calculate = engineCommand(EngineCommand::Kind::Calculate);
    calculate.entries = entries;
    rig.engine.post(calculate);
    const bool calculated =
        runEventsUntil([&] { return rig.view().enabled[controlIndex(Control::BUILD_BUTTON)]; },
                       std::chrono::seconds(10));
    if (!calculated) {
        return false;
    }
    rig.engine.post(engineCommand(EngineCommand::Kind::Build));
    return runEventsUntil(
        [&] { return !rig.view().enabled[controlIndex(entryControl(Entry::WIRE_GAUGE))]; },
        std::chrono::seconds(10));
}

// A key typed on BUILD COIL, straight to the engine; returns once it has been applied.
inline bool applyKey(WindowRig& rig, char key) {
    const std::uint64_t before = rig.engine.commandsApplied();
    rig.engine.post(engineCommand(EngineCommand::Kind::Key, key));
    return runEventsUntil([&] { return rig.engine.commandsApplied() > before; },
                          std::chrono::seconds(10));
}

inline double seconds(ClockTime duration) {
    return std::chrono::duration<double>(duration).count();
}

inline ClockTime steadyNow() {
    return std::chrono::duration_cast<ClockTime>(
        std::chrono::steady_clock::now().time_since_epoch());
}

// The kernel's thread id of the thread named name in this process, or 0.
inline long threadNamed(const std::string& name) {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return 0;
    }
    long found = 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string comm_name;
        std::getline(comm, comm_name);
        if (comm_name == name) {
            found = std::strtol(entry->d_name, nullptr, 10);
            break;
        }
    }
    closedir(tasks);
    return found;
}

// Processor time the thread has used so far, from the scheduler's own account (nanoseconds).
inline ClockTime threadProcessorTime(long tid) {
    std::ifstream schedstat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    long long on_cpu_ns = 0;
    schedstat >> on_cpu_ns;
    return ClockTime(on_cpu_ns);
}

inline ClockTime processProcessorTime() {
    timespec spent{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
    return std::chrono::seconds(spent.tv_sec) + ClockTime(spent.tv_nsec);
}

// Peak resident size of this process, from the kernel's high-water mark (kilobytes).
inline long peakResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

}  // namespace keldravost::bench
