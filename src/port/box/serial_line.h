#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace keldravost {

// The step box's serial device, raw through termios: the emergency stop must stay one write(2)
// of one byte on a plain descriptor, which a library's buffered port object does not promise.

// Opens device for this program alone (flock and TIOCEXCL), raw at 115200 baud, non-blocking,
// with both directions flushed; -1 with problem set, naming the device and the fix.
int openSerialLine(const std::string& device, std::string& problem);

struct SerialWrite {
    enum class Outcome { Written, Stuck, Failed };
    Outcome outcome = Outcome::Written;
    int error_number = 0;  // for Failed
};

// Writes all n bytes, waiting at most stuck_after each time the device takes none.
SerialWrite writeAllBytes(int fd, const std::uint8_t* bytes, std::size_t n,
                          std::chrono::milliseconds stuck_after);

}  // namespace keldravost
