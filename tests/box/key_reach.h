#pragma once

// How soon a key that switches the lines off reaches them on the step box, counted in steps.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "box/simulated_box.h"

namespace keldravost::testing {

// At steps period apart, with steps sent horizon ahead of their time: those due within the
// horizon are queued already, one more is sent before the key is taken at the stepping loop's
// next yield, and one may be playing as the key comes.
inline std::size_t mostStepsAfterKey(std::chrono::nanoseconds horizon,
                                     std::chrono::nanoseconds period) {
    const auto within_horizon = (horizon + period - std::chrono::nanoseconds(1)) / period;
    return static_cast<std::size_t>(within_horizon) + 1 + 1;
}

// The steps the box played from key_cycle on (the key's moment by the wall clock, as
// PtyBox::cycleNow() gives it just after the key went in) until its lines went off. Counted in
// the chip's own time: a simulation that lags the wall clock on a busy computer plays steps due
// before the key only after it, and those are not counted; a pause of the thread that gave the
// key before it read the cycle can only make the count smaller.
inline std::size_t stepsPlayedAfterKey(const std::vector<SimulatedBox::PinChange>& steps,
                                       std::uint64_t key_cycle) {
    std::size_t played = 0;
    for (const SimulatedBox::PinChange& step : steps) {
        if (step.cycle < key_cycle) {
            continue;
        }
        if (step.coils == 0) {
            break;
        }
        ++played;
    }
    return played;
}

}  // namespace keldravost::testing
