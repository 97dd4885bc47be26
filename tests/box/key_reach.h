#pragma once

// How soon a key that switches the lines off reaches them on the step box, counted in steps.

#include <chrono>
#include <cstddef>

namespace keldravost::testing {

// At steps period apart, with steps sent horizon ahead of their time: those due within the
// horizon are queued already, one more is sent before the key is taken at the stepping loop's
// next yield, and one may be playing as the key comes.
inline std::size_t mostStepsAfterKey(std::chrono::nanoseconds horizon,
                                     std::chrono::nanoseconds period) {
    const auto within_horizon = (horizon + period - std::chrono::nanoseconds(1)) / period;
    return static_cast<std::size_t>(within_horizon) + 1 + 1;
}

}  // namespace keldravost::testing
