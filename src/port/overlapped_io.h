#pragma once

#include <cstddef>
#include <cstdint>

namespace keldravost {

// Windows only: one write to a file handle that may have been opened for overlapped I/O (a COM
// port, which another thread may be reading at the same moment) or not (a register file). Each
// write waits on an event of its own, so that two threads' writes never take each other's
// completion for their own.
struct HandleWrite {
    std::size_t written = 0;
    unsigned long error = 0;  // GetLastError when not all was written; 0 when it timed out
    bool timed_out = false;
};

inline constexpr std::int64_t kNoOffset = -1;  // a device's next byte, not a place in a file
inline constexpr unsigned long kWaitForever = 0xFFFFFFFFUL;

HandleWrite writeToHandle(void* handle, const std::uint8_t* bytes, std::size_t n,
                          std::int64_t offset, unsigned long timeout_ms);

// The Windows handle under a C runtime descriptor (nullptr for none).
void* handleOfDescriptor(int fd) noexcept;

}  // namespace keldravost
