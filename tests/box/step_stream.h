#pragma once

#include <cstdint>

namespace keldravost::testing {

// One write of a wind as a host streams it to the box: the coil byte and when it is due.
struct Step {
    std::int64_t due_us;
    std::uint8_t coils;
};

}  // namespace keldravost::testing
