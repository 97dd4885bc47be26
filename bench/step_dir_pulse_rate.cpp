// The highest STEP pulse rate the step box holds within its timing, on the simulated chip: for
// the winder alone, the carriage alone and both together, steady steps at ever shorter waits
// until a step's pulses no longer all go out before the next step is due, or a pulse breaks the
// drivers' timing (STEP high or low under 2 us, DIR set under 1 us before a STEP edge).
//
//   build/default/bench/step_dir_pulse_rate [STEPS]
//
// Each run plays STEPS steps (default 200) of one wait through a host paced as the program's
// back end; the wait shrinks by 4 % a run. The rate reported is pulses a step over the shortest
// wait that held. A second table gives, at that wait, each interrupt's length in cycles (from the
// jump to its vector to its return; the receive interrupt's includes what interrupts it), the
// share of the chip all interrupts took, and the cycles a step left for the main loop.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "box/box_frames.h"
#include "box/simulated_box.h"
#include "box/step_dir_lines.h"

namespace keldravost::testing {
namespace {

struct Load {
    const char* name;
    bool winder;
    bool carriage;
};

// 200 steps x 16 microsteps: 66 2/3 pulses a winder step; a 0.05 in lead: 41 2/3 a carriage step.
constexpr AxisRatioFrame kWinderRatio{200 * 16, 48};
constexpr AxisRatioFrame kCarriageRatio{3200 * 20, 1536};

std::vector<Step> steadySteps(const Load& load, int steps, std::int64_t wait_us) {
    std::vector<Step> stream;
    for (int i = 0; i < steps; ++i) {
        const auto phase = static_cast<std::uint8_t>(1u << (i % 4));
        const std::uint8_t coils =
            static_cast<std::uint8_t>((load.winder ? phase : 0) | (load.carriage ? phase << 4 : 0));
        stream.push_back({i * wait_us, coils});
    }
    stream.push_back({steps * wait_us, 0});
    return stream;
}

// The ATmega328P's vectors of the interrupts that share the chip with the pulses.
struct Vector {
    const char* name;
    std::uint8_t number;
};
constexpr Vector kVectors[] = {
    {"winder pulse (Timer0 A)", 14},
    {"carriage pulse (Timer0 B)", 15},
    {"step compare (Timer1 A)", 11},
    {"receive", 18},
    {"transmit", 19},
};

struct Verdict {
    bool held = false;
    std::string why;
    std::string interrupts;  // the second table's row
};

std::string spread(std::vector<std::uint64_t> cycles) {
    if (cycles.empty()) {
        return "-";
    }
    std::sort(cycles.begin(), cycles.end());
    return std::to_string(cycles.front()) + " / " + std::to_string(cycles[cycles.size() / 2]) +
           " / " + std::to_string(cycles.back());
}

std::string interruptRow(const SimulatedBox& box, const Load& load, std::int64_t wait_us,
                         std::uint64_t from, std::uint64_t to) {
    std::string row = std::string("| ") + load.name + " | " + std::to_string(wait_us) + " us |";
    std::uint64_t busy = 0;
    for (const Vector& vector : kVectors) {
        const std::vector<std::uint64_t> cycles = box.interruptCycles(vector.number);
        row += " " + spread(cycles) + " |";
        if (vector.number != 18) {  // the receive interrupt's span holds the others it lets in
            busy += std::accumulate(cycles.begin(), cycles.end(), std::uint64_t{0});
        }
    }
    const double span = static_cast<double>(to - from);
    const double steps = span / static_cast<double>(wait_us * kCyclesPerUs);
    char tail[96];
    std::snprintf(tail, sizeof tail, " %.0f %% | %.0f |", 100.0 * static_cast<double>(busy) / span,
                  (span - static_cast<double>(busy)) / steps);
    return row + tail;
}

Verdict run(const Load& load, int steps, std::int64_t wait_us) {
    const std::vector<Step> stream = steadySteps(load, steps, wait_us);
    SimulatedBox box(stepBoxFirmwareElf(), SimulatedBox::Wiring::StepDirDrivers);
    PacedHost host(box);
    host.connect(machineFrames(BOX_MODE_STEP_DIR, kWinderRatio, kCarriageRatio));
    for (const Vector& vector : kVectors) {
        box.watchInterrupt(vector.number);
    }
    const std::uint64_t started = box.cycle();
    const std::uint64_t origin = host.play(stream);
    const std::string interrupts = interruptRow(box, load, wait_us, started, box.cycle());
    box.runFor(20 * kMs);
    if (host.stalled() || !host.errors().empty() || box.crashed()) {
        return {false, "the box stopped or refused", ""};
    }
    const AxisRecord winder = readAxis(box.pinChanges(), kWinderStep, kWinderDir);
    const AxisRecord carriage = readAxis(box.pinChanges(), kCarriageStep, kCarriageDir);
    for (const AxisRecord* axis : {&winder, &carriage}) {
        if (axis->rising.empty()) {
            continue;
        }
        if (axis->shortest_high < kStepHighCycles || axis->shortest_low < kStepLowCycles ||
            axis->shortest_dir_setup < kDirSetupCycles) {
            return {false, "a pulse broke the drivers' timing", ""};
        }
    }
    // Each step's pulses before the next step's moment, for one start offset of the whole run
    // (the box's reading of the first step's arrival, which the host does not see).
    for (std::uint64_t offset = 0; offset <= 2 * kMs / 10; offset += kCyclesPerUs) {
        bool all = true;
        for (std::size_t i = 1; i < stream.size() && all; ++i) {
            const std::uint64_t at =
                origin + offset + static_cast<std::uint64_t>(stream[i].due_us) * kCyclesPerUs;
            const auto position = static_cast<std::int64_t>(i);
            all = pulsesBefore(winder, at) ==
                      (load.winder
                           ? exactPulses(position, kWinderRatio.numerator, kWinderRatio.denominator)
                           : 0) &&
                  pulsesBefore(carriage, at) ==
                      (load.carriage ? exactPulses(position, kCarriageRatio.numerator,
                                                   kCarriageRatio.denominator)
                                     : 0);
        }
        if (all) {
            return {true, "", interrupts};
        }
    }
    return {false, "a step's pulses were not all out before the next step", ""};
}

}  // namespace
}  // namespace keldravost::testing

int main(int argc, char** argv) {
    using namespace keldravost::testing;
    const int steps = argc > 1 ? std::atoi(argv[1]) : 200;
    const Load loads[] = {
        {"winder alone (66 2/3 a step)", true, false},
        {"carriage alone (41 2/3 a step)", false, true},
        {"both together (108 1/3 a step)", true, true},
    };
    std::printf("| load | shortest wait held | pulses a second | first failure below it |\n");
    std::printf("|---|---|---|---|\n");
    std::vector<std::string> interrupt_rows;
    for (const Load& load : loads) {
        const double per_step =
            (load.winder ? 200.0 * 16 / 48 : 0) + (load.carriage ? 3200.0 / 0.05 / 1536 : 0);
        std::int64_t wait_us = 20'000;
        std::int64_t held_us = 0;
        std::string failure = "none down to 100 us";
        std::string interrupts;
        while (wait_us >= 100) {
            const Verdict verdict = run(load, steps, wait_us);
            if (!verdict.held) {
                failure = verdict.why + " at " + std::to_string(wait_us) + " us";
                break;
            }
            held_us = wait_us;
            interrupts = verdict.interrupts;
            wait_us = wait_us * 24 / 25 / 4 * 4;  // whole ticks
        }
        std::printf("| %s | %lld us | %.0f | %s |\n", load.name, static_cast<long long>(held_us),
                    held_us > 0 ? per_step * 1e6 / static_cast<double>(held_us) : 0.0,
                    failure.c_str());
        interrupt_rows.push_back(interrupts);
    }
    std::printf("\nInterrupts at the shortest wait held, cycles min / median / max:\n\n");
    std::printf("| load | wait |");
    for (const Vector& vector : kVectors) {
        std::printf(" %s |", vector.name);
    }
    std::printf(" interrupts' share | cycles a step left |\n|---|---|");
    for (std::size_t i = 0; i < std::size(kVectors); ++i) {
        std::printf("---|");
    }
    std::printf("---|---|\n");
    for (const std::string& row : interrupt_rows) {
        std::printf("%s\n", row.c_str());
    }
    return 0;
}
