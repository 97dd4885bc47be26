#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "port/port.h"

namespace keldravost {

class SimulatedMachine;

// A port opened from the --port text:
//   auto           the parallel port whose base address matches the chosen LPT button, else
//                  /dev/parport0..2 by index; the simulated machine when there is none at all
//   sim            the simulated machine, powered
//   sim:unpowered  the simulated machine with no machine attached (status bit 6 high)
//   file:PATH      a register file: byte 0 the data register, byte 1 the status register
//   /dev/parportN  that parallel port device
struct OpenedPort {
    std::unique_ptr<Port> port;
    SimulatedMachine* simulated = nullptr;  // set when the port is (or fell back to) the simulation
    std::string description;                // what the user is told is in use
};

struct PortOpenResult {
    OpenedPort opened;  // valid when error is empty
    std::string error;  // names the device and the fix
};

// Why the port is opened: to drive the machine, or only to check the connection, which makes
// nothing (a register file that does not exist is an error then, not made).
enum class PortPurpose : std::uint8_t { Drive, Check };

PortOpenResult openPort(std::string_view port_choice);

struct ParportRoots;
// openPort with the kernel's parallel ports looked up under other roots, for tests.
PortOpenResult openPortOn(std::string_view port_choice, const ParportRoots& roots,
                          PortPurpose purpose = PortPurpose::Drive);

}  // namespace keldravost
