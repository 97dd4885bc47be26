#pragma once

#include <cstdint>

#include "port/parport_discovery.h"
#include "port/step_dir_machine.h"

namespace keldravost {

// Why the port is opened: to drive the machine, or only to check the connection, which makes
// nothing (a register file that does not exist is an error then, not made).
enum class PortPurpose : std::uint8_t { Drive, Check };

// What a back end's opener is told besides its argument. Its own header, so that a back end
// includes this and not the table that lists it.
struct PortOpenRequest {
    ParportRoots roots;  // where the kernel lists its parallel ports (other roots in tests)
    PortPurpose purpose = PortPurpose::Drive;
    MachineSettings machine;  // what a step box's lines drive
};

}  // namespace keldravost
