#pragma once

#include <cstdint>

namespace keldravost {

// How to switch every coil off with one system call on a port's open file. The lines keep their
// last value after a program ends, and the claim belongs to the open file: so the guard process,
// holding a copy of the descriptor, can make this call after the program is gone.
struct CoilsOffCall {
    enum class Kind : std::uint8_t {
        WriteAt,      // pwrite of byte at offset (a register file's data register)
        Write,        // write of byte (a device that takes an "all off" command byte)
        ParportData,  // the PPWDATA ioctl with byte (a parallel port through ppdev)
    };
    Kind kind = Kind::Write;
    int fd = -1;
    std::int64_t offset = 0;  // for WriteAt
    std::uint8_t byte = 0;    // the byte that switches every coil off
};

// Makes the call on fd (the call's own descriptor, or a copy of it). Async-signal-safe. False
// when the system call failed.
bool performCoilsOffCall(const CoilsOffCall& call, int fd) noexcept;

// Back ends announce each descriptor they come to hold open, and its end, so that a guard
// process can be given a copy (see the program's coil guard). Nobody listens unless the program
// installs a listener; ports opened by tests or by probe announce into the void.
struct OpenPortListener {
    void (*opened)(const CoilsOffCall& call) = nullptr;
    void (*closing)(int fd) = nullptr;
};
void setOpenPortListener(OpenPortListener listener) noexcept;
void announcePortOpened(const CoilsOffCall& call) noexcept;
void announcePortClosing(int fd) noexcept;  // before the descriptor is closed

}  // namespace keldravost
