// How closely the headless winder's steps follow their deadlines on the machine's clock, on a
// quiet machine and beside busy loops that keep every core taken, against a naive loop that
// sleeps for each wait and then writes, in the same run. Without real-time priority (the case
// this measures: run it as an ordinary user, no rtprio limit) a spin before each deadline is
// preempted when the cores are busy; the clock must then do no worse than the plain sleep.
// Each wind is paired write by write with the same wind in virtual time, whose stamps are the
// exact sums of the commanded waits. The two clocks wind side by side, so that both meet the
// same load at the same moments; quiet and loaded rounds alternate, so that both meet the
// machine as others use it. The table gives each round, then every round together.
//
// Run: build/default/bench/loop_under_load_bench [DELAY_MS [BUSY_LOOPS [ROUNDS]]]
//      (default 3 ms, 15 busy loops, 3 rounds: about 90 s)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/key_script.h"
#include "engine/scripted_wind.h"
#include "port/simulated_machine.h"
#include "step_period_figures.h"
#include "time/real_clock.h"
#include "time/realtime_scheduling.h"
#include "window_harness.h"

namespace keldravost::bench {
namespace {

constexpr const char* kTurns = "90";  // one layer of 90 turns: 4,320 winder steps
constexpr std::size_t kRecordCapacity = 20000;
constexpr ClockTime kCatchUpThreshold = std::chrono::microseconds(50);

// The headless winder's wind on clock: the build command, "H", "S", the coil to its end.
std::vector<StampedWrite> windOn(Clock& clock, const std::string& delay_ms) {
    SimulatedMachine machine;
    StampingPort port(machine, clock, kRecordCapacity);
    ScriptedWindSetup setup;
    setup.entries = coilEntries(kTurns, delay_ms.c_str());
    setup.keys = parseKeyScript("H S").keys;
    // As the wind command sets up its thread (it says on stderr what scheduling it got).
    clock.adoptWaitingThread(std::cerr);
    const ScriptedWindOutcome outcome = runScriptedWind(port, clock, setup);
    clock.releaseWaitingThread();
    if (!outcome.wound() || outcome.end != WindEnd::StoodStill) {
        std::fprintf(stderr, "the wind did not run to its end: %s\n", outcome.not_wound.c_str());
    }
    return windSteps(port.writes(), port.count(), ClockTime(0));
}

// Loops that never sleep, one a process, in a session of their own as another user's build is
// (the scheduler shares the processors between sessions first, then within each).
class BusyLoops {
  public:
    explicit BusyLoops(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                setsid();
                std::uint64_t x = 88172645463325252ULL + static_cast<std::uint64_t>(i);
                for (;;) {
                    x ^= x << 13;
                    x ^= x >> 7;
                    x ^= x << 17;
                    sink_ = x;
                }
            }
            if (child > 0) {
                children_.push_back(child);
            }
        }
    }
    ~BusyLoops() {
        for (const pid_t child : children_) {
            kill(child, SIGKILL);
        }
        for (const pid_t child : children_) {
            waitpid(child, nullptr, 0);
        }
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

  private:
    static inline volatile std::uint64_t sink_ = 0;
    std::vector<pid_t> children_;
};

void printHeader() {
    std::printf("%-26s %-15s %8s %10s %10s %10s %9s %7s\n", "machine", "clock", "periods", "median",
                "p99", "worst", "drift %", "bursts");
}

void printRow(const std::string& machine, const char* clock, const PeriodFigures& f) {
    if (!f.paired) {
        std::printf("%-26s %-15s (no figures: see the message above)\n", machine.c_str(), clock);
        return;
    }
    std::printf("%-26s %-15s %8zu %10.1f %10.1f %10.1f %9.4f %7zu\n", machine.c_str(), clock,
                f.periods, f.median_us, f.p99_us, f.worst_us, f.drift_percent, f.catch_up_bursts);
}

// The two clocks' winds side by side, so that both meet the same load at the same moments;
// each steps a simulated machine of its own from a thread of its own, as the wind command does.
void windBoth(const std::string& machine, const std::string& delay_ms,
              const std::vector<StampedWrite>& commanded, PeriodErrors& ours, PeriodErrors& naive) {
    RealClock real_clock;
    PlainSleepClock plain_clock;
    std::vector<StampedWrite> ours_steps;
    std::vector<StampedWrite> naive_steps;
    std::thread ours_wind([&] { ours_steps = windOn(real_clock, delay_ms); });
    std::thread naive_wind([&] { naive_steps = windOn(plain_clock, delay_ms); });
    ours_wind.join();
    naive_wind.join();
    printRow(machine, "sleep then spin", periodFigures(ours_steps, commanded, kCatchUpThreshold));
    printRow(machine, "plain sleep", periodFigures(naive_steps, commanded, kCatchUpThreshold));
    ours.add(ours_steps, commanded, kCatchUpThreshold);
    naive.add(naive_steps, commanded, kCatchUpThreshold);
}

}  // namespace
}  // namespace keldravost::bench

int main(int argc, char** argv) {
    using namespace keldravost;
    using namespace keldravost::bench;
    const std::string delay_ms = argc > 1 ? argv[1] : "3";
    const int busy_loops = argc > 2 ? std::atoi(argv[2]) : 15;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

    VirtualClock virtual_clock;
    const std::vector<StampedWrite> commanded = windOn(virtual_clock, delay_ms);
    std::printf(
        "Headless wind of %s turns at %s ms on the simulated machine, the two clocks side by "
        "side, %d rounds (|period - commanded wait|, microseconds)\n\n",
        kTurns, delay_ms.c_str(), rounds);
    printHeader();
    PeriodErrors quiet_ours;
    PeriodErrors quiet_naive;
    PeriodErrors loaded_ours;
    PeriodErrors loaded_naive;
    const std::string beside = "beside " + std::to_string(busy_loops) + " busy loops";
    for (int round = 0; round < rounds; ++round) {
        windBoth("quiet", delay_ms, commanded, quiet_ours, quiet_naive);
        const BusyLoops busy(busy_loops);
        windBoth(beside, delay_ms, commanded, loaded_ours, loaded_naive);
    }
    std::printf("\nEvery round together\n");
    printHeader();
    const PeriodFigures loaded_ours_figures = loaded_ours.figures();
    const PeriodFigures loaded_naive_figures = loaded_naive.figures();
    printRow("quiet", "sleep then spin", quiet_ours.figures());
    printRow("quiet", "plain sleep", quiet_naive.figures());
    printRow(beside, "sleep then spin", loaded_ours_figures);
    printRow(beside, "plain sleep", loaded_naive_figures);
    const bool holds = loaded_ours_figures.paired && loaded_naive_figures.paired &&
                       loaded_ours_figures.p99_us <= loaded_naive_figures.p99_us;
    std::printf("\nBeside the busy loops the loop's p99 is %s the plain sleep's.\n",
                holds ? "no worse than" : "WORSE than");
    return 0;
}
