#include "controller/line_gate.h"

#include <time.h>

namespace keldravost {

void LineGate::close() noexcept {
    closed_.store(true);
    // A write is one system call of microseconds; give up after 100 ms, which only a thread that
    // faulted inside its own write (and so never finishes it) can take.
    constexpr timespec kNap{0, 50'000};
    for (int naps = 0; writing_.load() && naps < 2000; ++naps) {
        nanosleep(&kNap, nullptr);
    }
}

}  // namespace keldravost
