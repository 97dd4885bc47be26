#pragma once

// Driving the simulated step box in its STEP/DIR mode and reading its pins back, for the tests
// and the pulse-rate benchmark: a host that paces the steps as the program's back end does, and
// what the pins did on each axis, every STEP pulse with its direction and the drivers' timing.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "box/box_frames.h"
#include "box/simulated_box.h"
#include "box/step_stream.h"

namespace keldravost::testing {

inline constexpr std::uint64_t kMs = SimulatedBox::kCyclesPerSecond / 1000;
inline constexpr std::uint64_t kTick = SimulatedBox::kCyclesPerTick;
inline constexpr std::uint64_t kCyclesPerUs = SimulatedBox::kCyclesPerSecond / 1'000'000;

// The CNC shield's lines as the simulator numbers them (D2..D7 are lines 0..5, D8 line 6).
inline constexpr std::uint8_t kWinderStep = 0x01;                          // D2, X STEP
inline constexpr std::uint8_t kCarriageStep = 0x02;                        // D3, Y STEP
inline constexpr std::uint8_t kWinderDir = 0x08;                           // D5, X DIR
inline constexpr std::uint8_t kCarriageDir = 0x10;                         // D6, Y DIR
inline constexpr std::uint8_t kEnable = SimulatedBox::kStepDirEnableLine;  // D8, active low
inline constexpr std::uint8_t kStepDirLines =
    kWinderStep | kCarriageStep | kWinderDir | kCarriageDir | kEnable;

// The slowest driver's timing (DRV8825): STEP high and low 1.9 us, DIR set-up and hold 650 ns;
// the box promises 2 us and 1 us.
inline constexpr std::uint64_t kStepHighCycles = 2 * kCyclesPerUs;
inline constexpr std::uint64_t kStepLowCycles = 2 * kCyclesPerUs;
inline constexpr std::uint64_t kDirSetupCycles = 1 * kCyclesPerUs;

// Talks to the box as the program's back end does: a hello and the machine frames, then each
// step sent a bounded horizon before it is due (5 ms, or two steps if those are longer), so the
// box holds the next step when it plays one, as it does behind the real program.
class PacedHost {
  public:
    explicit PacedHost(SimulatedBox& box) : box_(box) {}

    void connect(const std::vector<std::uint8_t>& machine) {
        if (box_.cycle() < kMs) {
            box_.runUntil(kMs);
        }
        box_.send(helloFrame());
        box_.send(machine);
        numbers_.restart();
        box_.runUntilSent();
        box_.runFor(2 * kMs);
        poll();
    }

    // The cycle at which steps[0] is due: it goes as a start step, 1 ms after its arrival.
    std::uint64_t play(const std::vector<Step>& steps) {
        constexpr std::uint32_t kStartTicks = 250;
        const std::vector<std::uint8_t> first = numbers_.next(steps[0].coils, kStartTicks, true);
        box_.send(first);
        box_.runUntilSent();
        // The box takes the frame's arrival when its last byte is read, a byte time after the
        // byte began; the step is due kStartTicks later.
        const std::uint64_t origin =
            box_.delivered().back().cycle + SimulatedBox::cyclesPerByte() + kStartTicks * kTick;
        std::size_t next = 1;
        // A box that stops playing fails the test rather than hanging it.
        const std::uint64_t give_up = origin + dueCycles(steps, steps.size() - 1) + 2000 * kMs;
        while (next < steps.size() || unplayed() != 0) {
            const std::uint64_t now = box_.cycle();
            if (now > give_up) {
                stalled_ = true;
                break;
            }
            while (next < steps.size()) {
                const std::uint64_t due = origin + dueCycles(steps, next);
                const std::uint64_t two_ahead = next >= 2 ? origin + dueCycles(steps, next - 2) : 0;
                const bool within = due <= now + 5 * kMs || two_ahead <= now;
                if (!within || unplayed() >= BOX_QUEUE_CAPACITY - 1) {
                    break;
                }
                const auto delay = static_cast<std::uint32_t>(
                    (steps[next].due_us - steps[next - 1].due_us) / BOX_TICK_US);
                box_.send(numbers_.next(steps[next].coils, delay));
                ++sent_;
                ++next;
                last_sent_ = now;
            }
            box_.runFor(kMs / 4);
            if (box_.cycle() - last_sent_ > BOX_KEEPALIVE_MS * kMs && box_.wireIdle()) {
                box_.send(BOX_KEEP_ALIVE);
                last_sent_ = box_.cycle();
            }
            poll();
            if (box_.crashed() || !errors().empty()) {
                break;
            }
        }
        return origin;
    }

    // The box stopped playing (a test fails rather than hangs).
    bool stalled() const { return stalled_; }

    void poll() {
        for (const BoxMessage& message : reader_.read(box_.takeReceived())) {
            if (message.type == BOX_PLAYED) {
                played_ = box_unpack12(message.values.data());
            }
            log_.add(message);
        }
    }
    std::vector<std::uint8_t> errors() const { return log_.errorCodes(); }
    // The next step frame of this session, numbered (a hand-made step of a test).
    std::vector<std::uint8_t> step(std::uint8_t coils, std::uint32_t delay_ticks,
                                   bool start = false) {
        return numbers_.next(coils, delay_ticks, start);
    }
    const BoxMessage* last(std::uint8_t type) const { return log_.last(type); }
    // Every message of the type the box has sent so far, in order.
    std::vector<BoxMessage> all(std::uint8_t type) const {
        std::vector<BoxMessage> found;
        for (const BoxMessage& message : log_.all()) {
            if (message.type == type) {
                found.push_back(message);
            }
        }
        return found;
    }

  private:
    static std::uint64_t dueCycles(const std::vector<Step>& steps, std::size_t i) {
        return static_cast<std::uint64_t>(steps[i].due_us - steps[0].due_us) * kCyclesPerUs;
    }
    std::uint16_t unplayed() const {
        return static_cast<std::uint16_t>((sent_ + 1 - played_) & 0x0FFF);
    }

    SimulatedBox& box_;
    MessageReader reader_;
    MessageLog log_;
    std::uint16_t played_ = 0;
    std::uint16_t sent_ = 0;  // after the start step
    std::uint64_t last_sent_ = 0;
    bool stalled_ = false;
    StepNumbers numbers_;
};

// What the pins did on one axis: each STEP pulse with its direction, and every breach of the
// drivers' timing.
struct AxisRecord {
    std::vector<std::uint64_t> rising;  // cycle of each STEP rising edge
    std::vector<int> direction;         // +1 forward (DIR high unless reversed), -1 back
    std::uint64_t shortest_high = UINT64_MAX;
    std::uint64_t shortest_low = UINT64_MAX;
    std::uint64_t shortest_dir_setup = UINT64_MAX;  // DIR change to the next STEP rising edge
    int dir_changes = 0;
    int dir_changed_while_high = 0;
    int steps_while_disabled = 0;
};

inline AxisRecord readAxis(const std::vector<SimulatedBox::PinChange>& changes, std::uint8_t step,
                           std::uint8_t dir, bool reversed = false) {
    AxisRecord axis;
    std::uint8_t lines = SimulatedBox::kStepDirEnableLine;
    std::uint64_t rose = 0;
    std::uint64_t fell = 0;
    bool fell_once = false;
    std::uint64_t dir_changed = 0;
    bool dir_pending = false;
    for (const SimulatedBox::PinChange& change : changes) {
        const std::uint8_t before = lines;
        lines = change.coils;
        // DIR as the mode is named is its starting level, not a change.
        if (((before ^ lines) & dir) != 0 && !axis.rising.empty()) {
            ++axis.dir_changes;
            dir_changed = change.cycle;
            dir_pending = true;
            if ((lines & step) != 0) {
                ++axis.dir_changed_while_high;
            }
        }
        if ((before & step) == 0 && (lines & step) != 0) {
            rose = change.cycle;
            axis.rising.push_back(change.cycle);
            const bool high = (lines & dir) != 0;
            axis.direction.push_back(high != reversed ? +1 : -1);
            if (fell_once) {
                axis.shortest_low = std::min(axis.shortest_low, change.cycle - fell);
            }
            if (dir_pending) {
                axis.shortest_dir_setup =
                    std::min(axis.shortest_dir_setup, change.cycle - dir_changed);
                dir_pending = false;
            }
            if ((lines & kEnable) != 0) {
                ++axis.steps_while_disabled;
            }
        }
        if ((before & step) != 0 && (lines & step) == 0) {
            fell = change.cycle;
            fell_once = true;
            axis.shortest_high = std::min(axis.shortest_high, change.cycle - rose);
        }
    }
    return axis;
}

// Net pulses of the axis up to (not including) cycle.
inline std::int64_t pulsesBefore(const AxisRecord& axis, std::uint64_t cycle) {
    std::int64_t net = 0;
    for (std::size_t i = 0; i < axis.rising.size() && axis.rising[i] < cycle; ++i) {
        net += axis.direction[i];
    }
    return net;
}

// Driver pulses at program position p: the error accumulator keeps them at floor(p x N / D).
inline std::int64_t exactPulses(std::int64_t position, std::uint32_t numerator,
                                std::uint32_t denominator) {
    const std::int64_t product = position * numerator;
    const auto d = static_cast<std::int64_t>(denominator);
    return product >= 0 ? product / d : -((-product + d - 1) / d);
}

}  // namespace keldravost::testing
