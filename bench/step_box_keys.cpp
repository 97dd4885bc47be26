// How soon "P", "H" and "T" reach the lines at a ramp's first step: on the USB step box against
// the PC's own loop writing a parallel port.
//
//   build/default/bench/step_box_keys [TRIALS]
//
// The window's engine winds at 2 ms, where a ramp's first wait is 221 times the delay (442 ms):
// "P" and "T" typed at points spread over a wind's first wait ("H S", then the key), "H" over a
// jog's ("R", then the key). The time is from the key to the lines off: on the box, the
// program's back end to the firmware on the simulated chip at its pace behind a pseudo-terminal,
// read from the chip's pin changes in its own cycles, with the key's moment by the wall clock;
// on the parallel port, the engine on the PC's clock with a port that stamps each byte written
// on the steady clock. The parallel port writes the step due after the wait the key came in and
// then the 0; the box does the same, unless the key came within the horizon before that step's
// time (it is on its way to the box already), when the next step plays first.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "box/pty_box.h"
#include "box/simulated_box.h"
#include "engine/engine.h"
#include "port/box/box_port.h"
#include "support/entries_with.h"
#include "time/real_clock.h"

namespace keldravost {
namespace {

using namespace std::chrono_literals;
using testing::PtyBox;
using testing::SimulatedBox;

constexpr auto kFirstWait = 442ms;  // 221 times the 2 ms delay
constexpr std::uint64_t kCyclesPerMs = SimulatedBox::kCyclesPerSecond / 1000;

// A parallel port that notes when each byte is written, on the steady clock.
class StampingPort final : public Port {
  public:
    struct Write {
        std::chrono::steady_clock::time_point at;
        std::uint8_t coils;
    };
    void out32(std::int16_t, std::int16_t value) override {
        const auto at = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        writes_.push_back({at, static_cast<std::uint8_t>(value & 0xFF)});
    }
    std::int16_t inp32(std::int16_t) override { return 0x3F; }
    void emergencyZero() noexcept override {}
    std::vector<Write> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Write> writes_;
};

struct KeyCase {
    const char* name;
    const char* before;  // the keys that start the motors
    char key;
};

void post(Engine& engine, EngineCommand::Kind kind, std::int16_t value = 0) {
    engine.post(EngineCommand(kind, value));
}

// A long coil at 2 ms, calculated and built, then the keys that start the motors.
void startMotors(Engine& engine, const KeyCase& c) {
    post(engine, EngineCommand::Kind::InitialiseConstants);
    post(engine, EngineCommand::Kind::SelectMotorMode, 0);
    engine.post(EngineCommand(EngineCommand::Kind::Calculate, 0,
                              entriesWith({{Entry::LENGTH, "1.0"},
                                           {Entry::WIRE_GAUGE, "30"},
                                           {Entry::WINDINGS, "2000"},
                                           {Entry::DELAY, "2"}})));
    post(engine, EngineCommand::Kind::Build);
    for (const char* k = c.before; *k != '\0'; ++k) {
        post(engine, EngineCommand::Kind::Key, *k);
    }
}

// From the key, given share of the first wait after the motors were started, to the lines off:
// the moment of the 0 that follows the last step with a coil on.
double onParallelPort(const KeyCase& c, double share) {
    StampingPort port;
    RealClock clock;
    Engine engine(port, clock, "Linux");
    engine.start();
    startMotors(engine, c);
    std::this_thread::sleep_for(
        std::chrono::duration_cast<std::chrono::nanoseconds>(kFirstWait * share));
    post(engine, EngineCommand::Kind::Key, c.key);
    const auto key_at = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(3 * kFirstWait);
    engine.shutdown();
    bool on = false;
    for (const StampingPort::Write& write : port.writes()) {
        if (write.at >= key_at && on && write.coils == 0) {
            return std::chrono::duration<double, std::milli>(write.at - key_at).count();
        }
        on = write.coils != 0;
    }
    return -1;
}

double onStepBox(const KeyCase& c, double share) {
    PtyBox box(testing::stepBoxFirmwareElf());
    BoxPort back_end(box.terminal());
    if (!back_end.connect()) {
        std::printf("the box: %s\n", back_end.connectionProblem(0).c_str());
        return -1;
    }
    Engine engine(back_end, back_end.clock(), "Linux");
    engine.start();
    startMotors(engine, c);
    std::this_thread::sleep_for(
        std::chrono::duration_cast<std::chrono::nanoseconds>(kFirstWait * share));
    post(engine, EngineCommand::Kind::Key, c.key);
    const std::uint64_t key_cycle = box.cycleNow();
    std::this_thread::sleep_for(3 * kFirstWait);
    engine.shutdown();
    bool on = false;
    for (const SimulatedBox::PinChange& change : box.steps()) {
        if (change.cycle >= key_cycle && on && change.coils == 0) {
            return static_cast<double>(change.cycle - key_cycle) /
                   static_cast<double>(kCyclesPerMs);
        }
        on = change.coils != 0;
    }
    return -1;
}

}  // namespace
}  // namespace keldravost

int main(int argc, char** argv) {
    using namespace keldravost;
    const int trials = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const KeyCase cases[] = {
        {"\"P\" in a wind", "HS", 'P'},
        {"\"T\" in a wind", "HS", 'T'},
        {"\"H\" in a jog", "R", 'H'},
    };
    std::printf(
        "| key, at a ramp's first step (2 ms, first wait 442 ms) | typed at | parallel port: key "
        "to lines off (median / worst) | step box | box later by (median / worst) |\n"
        "|---|---|---|---|---|\n");
    for (const KeyCase& c : cases) {
        for (const double share : {0.25, 0.5, 0.75, 0.9, 0.98}) {
            std::vector<double> port_ms;
            std::vector<double> box_ms;
            std::vector<double> later_ms;
            for (int trial = 0; trial < trials; ++trial) {
                port_ms.push_back(onParallelPort(c, share));
                box_ms.push_back(onStepBox(c, share));
                later_ms.push_back(box_ms.back() - port_ms.back());
            }
            for (auto* values : {&port_ms, &box_ms, &later_ms}) {
                std::sort(values->begin(), values->end());
            }
            const auto median = [](const std::vector<double>& v) { return v[v.size() / 2]; };
            std::printf(
                "| %s | %.0f %% of the wait | %.1f / %.1f ms | %.1f / %.1f ms | %.1f / %.1f ms |\n",
                c.name, share * 100, median(port_ms), port_ms.back(), median(box_ms), box_ms.back(),
                median(later_ms), later_ms.back());
        }
    }
    return 0;
}
