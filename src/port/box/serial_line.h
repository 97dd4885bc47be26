#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace keldravost {

// The step box's serial device as a plain descriptor: the emergency stop must stay one system
// call writing one byte, which a library's buffered port object does not promise. Each system
// has its own file behind this header: termios on Linux, a COM port opened for overlapped
// ReadFile and WriteFile on Windows (there the descriptor is the C runtime's, wrapping the
// handle, so that the coils-off call reaches it the same way).

// Opens device for this program alone (Linux: flock and TIOCEXCL; Windows: no sharing), raw at
// 115200 baud, reads that never wait, with both directions flushed; -1 with problem set,
// naming the device and the fix.
int openSerialLine(const std::string& device, std::string& problem);

// Closes what openSerialLine opened.
void closeSerialLine(int fd) noexcept;

struct SerialWrite {
    enum class Outcome { Written, Stuck, Failed };
    Outcome outcome = Outcome::Written;
    int error_number = 0;  // for Failed
};

// Writes all n bytes, waiting at most stuck_after each time the device takes none.
SerialWrite writeAllBytes(int fd, const std::uint8_t* bytes, std::size_t n,
                          std::chrono::milliseconds stuck_after);

// Up to n of the bytes that have arrived, without waiting: how many (0 when none has, or the
// line failed).
std::size_t readArrivedBytes(int fd, std::uint8_t* bytes, std::size_t n);

// Returns once everything written has left for the wire.
void drainSerialLine(int fd) noexcept;

// Ends a wait for the line from another thread (or a signal handler: wake() is
// async-signal-safe). A wake given while nobody waits ends the next wait.
class SerialWake {
  public:
    SerialWake();
    ~SerialWake();
    SerialWake(const SerialWake&) = delete;
    SerialWake& operator=(const SerialWake&) = delete;

    void wake() noexcept;
    std::intptr_t handle() const { return handle_; }

  private:
    std::intptr_t handle_ = -1;  // an eventfd, or an event's HANDLE
};

enum class SerialWait { Arrived, TimedOut, Woken, HungUp };

// Waits at most wait for a byte to arrive on fd, for wake, or for the line to go (a board
// unplugged). A wake is used up by the wait it ends.
SerialWait waitForSerialLine(int fd, const SerialWake& wake, std::chrono::milliseconds wait);

}  // namespace keldravost
