// The parallel port's two input lines, read after every step's write: polarity, debounce, the
// first reading, and a buffer that never loses an edge without saying so.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "port/legacy_ports.h"
#include "port/status_line_inputs.h"

namespace keldravost {
namespace {

using std::chrono::microseconds;
using Kind = MachineInputEventKind;

// The status byte of an idle port with a powered machine, every other line pulled up.
constexpr std::uint8_t kIdle = 0x3F;
// Clearing a bit pulls that one line low and leaves the others high. This works only for bits set
// in kIdle, that is within 0x3F; for another bit the result would equal kIdle.
constexpr std::uint8_t kSensorLow = kIdle & ~kTurnSensorStatusBit;
constexpr std::uint8_t kWireLow = kIdle & ~kWireSwitchStatusBit;

// Both inputs are fitted, and each argument says whether that line is active when low.
MachineInputSettings wired(bool sensor_low, bool wire_low) {
    MachineInputSettings inputs;
    inputs.turn_sensor = {true, sensor_low};
    inputs.wire_switch = {true, wire_low};
    return inputs;
}

// The time matters beside the step number: flips 40 us apart are taken as chatter, while those 1
// ms apart count.
struct Reading {
    std::uint8_t status;
    std::int64_t at_us;
};

// kinds and steps run in parallel: the n-th expected event has the n-th kind and step.
struct Case {
    const char* what;
    MachineInputSettings inputs;
    std::vector<Reading> readings;  // one a step: the n-th is after step n
    std::vector<Kind> kinds;
    std::vector<std::uint64_t> steps;
};

TEST(StatusLineInputs, TurnsLineLevelsIntoCleanEdgesPlacedAtTheirStep) {
    // A sensor active at the first reading gives no pulse, since a pulse needs a change, but a
    // wire slack at the first reading is reported at step 1. In the chattering case the line falls
    // at step 2, flips every 40 us up to 1160 us and is still low at 1600 us: one pulse, placed at
    // step 2 where it first fell, not where it settled.
    const std::vector<Case> cases{
        {"an active-low sensor's pulse of two steps is one pulse",
         wired(true, true),
         {{kIdle, 0}, {kSensorLow, 1000}, {kSensorLow, 2000}, {kIdle, 3000}, {kIdle, 4000}},
         {Kind::TurnPulse},
         {2}},
        {"an active-high sensor pulses when its line goes high",
         wired(false, true),
         {{kSensorLow, 0}, {kIdle, 1000}, {kSensorLow, 2000}, {kSensorLow, 3000}},
         {Kind::TurnPulse},
         {2}},
        {"a magnet at the sensor when the port opens is no pulse",
         wired(true, true),
         {{kSensorLow, 0}, {kSensorLow, 1000}, {kIdle, 2000}, {kSensorLow, 3000}},
         {Kind::TurnPulse},
         {4}},
        {"a wire already slack is told at once, and its mending",
         wired(true, true),
         {{kWireLow, 0}, {kWireLow, 1000}, {kIdle, 2000}},
         {Kind::WireBreak, Kind::WireRestored},
         {1, 3}},
        {"a switch that opens on a break (active high)",
         wired(true, false),
         {{kWireLow, 0}, {kWireLow, 1000}, {kIdle, 2000}},
         {Kind::WireBreak},
         {3}},
        {"a contact chattering at steps faster than any motor follows counts once",
         wired(true, true),
         {{kIdle, 0},
          {kSensorLow, 1000},
          {kIdle, 1040},
          {kSensorLow, 1080},
          {kIdle, 1120},
          {kSensorLow, 1160},
          {kSensorLow, 1600},
          {kIdle, 2400}},
         {Kind::TurnPulse},
         {2}},
        {"pulses a step apart at 1 ms are each a pulse",
         wired(true, true),
         {{kIdle, 0}, {kSensorLow, 1000}, {kIdle, 2000}, {kSensorLow, 3000}, {kIdle, 4000}},
         {Kind::TurnPulse, Kind::TurnPulse},
         {2, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each case, so that the rule for the first reading applies again.
        StatusLineInputs inputs(c.inputs);
        std::uint64_t step = 0;
        for (const Reading& r : c.readings) {
            // The increment comes first, so the first reading belongs to step 1.
            inputs.reading(r.status, ++step, microseconds(r.at_us));
        }
        std::array<MachineInputEvent, kMachineInputEventBatch> events;
        const std::size_t count = inputs.take(events);
        // Stops the test on a mismatch, because the loop below uses count to index the expected
        // lists.
        ASSERT_EQ(count, c.kinds.size());
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(events[i].kind, c.kinds[i]) << i;
            EXPECT_EQ(events[i].steps_played, c.steps[i]) << i;
        }
        // Taking removes the events, so a second call finds none.
        EXPECT_EQ(inputs.take(events), 0u) << "taken twice";
    }
}

TEST(StatusLineInputs, AnInputNotFittedNeverSpeaksWhateverItsLineDoes) {
    // The turn sensor keeps its default, not fitted, while the wire switch is fitted.
    MachineInputSettings inputs;
    inputs.wire_switch = {true, true};
    StatusLineInputs lines(inputs);
    EXPECT_TRUE(lines.readsAny());
    for (int step = 1; step <= 6; ++step) {
        // Only the sensor line flips, and at 1 ms, which counts as pulses when a sensor is fitted,
        // so debouncing cannot explain the silence. The wire line stays high, its inactive level.
        lines.reading(step % 2 == 0 ? kSensorLow : kIdle, step, microseconds(step * 1000));
    }
    std::array<MachineInputEvent, 4> events;
    EXPECT_EQ(lines.take(events), 0u);
    EXPECT_FALSE(lines.levels().turn_sensor_active);
    EXPECT_FALSE(StatusLineInputs(MachineInputSettings{}).readsAny());
}

TEST(StatusLineInputs, AFullBufferEndsInEventsLostAndKeepsOrderAcrossTakings) {
    StatusLineInputs lines(wired(true, true));
    // A line flipping at every step, never taken: far more edges than the buffer holds.
    const std::size_t steps = StatusLineInputs::kCapacity * 4;
    // Step 1 is idle and gives no event; each later step changes the wire line, so the edges
    // number one less than the steps.
    for (std::size_t step = 1; step <= steps; ++step) {
        lines.reading(step % 2 == 0 ? kWireLow : kIdle, step, microseconds(1000 * step));
    }
    std::array<MachineInputEvent, kMachineInputEventBatch> events;
    std::vector<MachineInputEvent> all;
    // One call hands over at most what the array holds, so this goes on until a call returns 0.
    while (const std::size_t count = lines.take(events)) {
        all.insert(all.end(), events.begin(), events.begin() + count);
    }
    // The last place goes to the EventsLost mark, so the oldest kCapacity - 1 edges are kept and
    // later ones are dropped.
    ASSERT_EQ(all.size(), StatusLineInputs::kCapacity);
    EXPECT_EQ(all.back().kind, Kind::EventsLost);
    // Leaves out the final mark. Entry 0 is the break at step 2, entry 1 the mending at step 3,
    // hence i + 2.
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        EXPECT_EQ(all[i].kind, i % 2 == 0 ? Kind::WireBreak : Kind::WireRestored) << i;
        EXPECT_EQ(all[i].steps_played, i + 2) << i;
    }
    // Taken: the buffer keeps edges again.
    lines.reading(kWireLow, steps + 1, microseconds(1000 * (steps + 1)));
    // The flipping ended on an even step with the wire low, so the reading before this one may
    // bring no edge. This one is a real change, which is why at least one event is required and
    // not two.
    lines.reading(kIdle, steps + 2, microseconds(1000 * (steps + 2)));
    const std::size_t again = lines.take(events);
    ASSERT_GE(again, 1u);
    // Once taken, the mark must not come back for edges that fit.
    EXPECT_NE(events[again - 1].kind, Kind::EventsLost);
}

}  // namespace
}  // namespace keldravost
