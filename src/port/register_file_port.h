#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "port/coils_off_call.h"
#include "port/port.h"
#include "port/port_open_result.h"

namespace keldravost {

// A parallel port made of an ordinary file, so that another process (a test, a viewer) can watch
// the coil lines and play the machine: byte 0 the data register, written in place with one
// system call (seen at once, and outliving a crash), byte 1 the status register. Addresses are
// not checked: the file is the whole port.
//
// A missing file is made as two zero bytes (status 0 reads as a powered machine; 0x40 in byte 1
// unplugs it), only where nothing is, never through a dangling symlink. An existing file is used
// only if the program could have made it (an ordinary file of 0 or 2 bytes): a slip of the
// keyboard must not overwrite the first byte of somebody's file. Locked (flock) while open, so
// two programs never drive the same lines; a second opener is refused at once.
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
