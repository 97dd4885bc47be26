#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "port/coils_off_call.h"
#include "port/port.h"
#include "port/port_open_result.h"

namespace keldravost {

// A parallel port made of an ordinary file, so that another process (a test, a viewer) can watch
// the coil lines and play the machine: byte 0 is the data register, written in place on every
// out32 with one system call, so it is visible at once and outlives a crash of this program;
// byte 1 is the status register, read on every inp32. Addresses are not checked: the file is the
// whole port.
//
// A missing file is created as two zero bytes; a status of 0 has bit 6 low and so reads as a
// powered machine (write 0x40 into byte 1 to unplug it). An existing file is used only when it is
// one the program could have made: an ordinary file, empty (made zero bytes long by hand) or of
// exactly the two registers. Anything else (the settings file, a trace, a file of some other
// size, a device, a file of the kernel's /proc or /sys) is refused and never written into: a
// slip of the keyboard must not overwrite the first byte of somebody's file. A missing file is
// made only where nothing is, so a dangling symlink is refused rather than followed.
//
// The file is locked (flock, exclusive) for as long as the port is open, so two programs never
// drive the same lines; a second opener is refused at once rather than kept waiting.
class RegisterFilePort final : public Port {
  public:
    enum class Missing : std::uint8_t {
        Create,  // a missing file is made (the program drives the port)
        Refuse,  // a missing file is an error (the connection check looks, and makes nothing)
    };
    static PortOpenResult open(const std::string& path, Missing missing = Missing::Create);

    ~RegisterFilePort() override;
    RegisterFilePort(const RegisterFilePort&) = delete;
    RegisterFilePort& operator=(const RegisterFilePort&) = delete;

    void out32(std::int16_t address, std::int16_t value) override;
    // A status that cannot be read (the file was cut short by someone else) reads as no powered
    // machine, bit 6 high.
    std::int16_t inp32(std::int16_t address) override;
    void emergencyZero() noexcept override;
    PortKind kind() const override { return PortKind::RegisterFile; }
    bool turnsMotors() const override { return false; }
    // A pwrite of 0 at byte 0 of the file.
    CoilsOffCall coilsOffCall() const noexcept;

    const std::string& path() const { return path_; }

  private:
    RegisterFilePort(std::string path, int fd);

    std::string path_;
    int fd_;
};

}  // namespace keldravost
