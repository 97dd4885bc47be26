#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>

#include "port/machine_inputs.h"
#include "port/port.h"

namespace keldravost {

// What `keldravost probe` says of the machine's inputs, so that the wiring can be tested by hand
// before a wind relies on it: each fitted input's present state, and while watching, each
// change as it comes ("turn sensor: pulse seen" as the coil form is turned by hand). Only the
// inputs the machine settings fit are read; without any, nothing is said.

// One line per fitted input: "  turn sensor:     clear (no magnet or vane at it)".
void reportInputLevels(Port& port, const MachineInputSettings& inputs, std::ostream& out);

// Watches the inputs for how_long, asking the port every few milliseconds (a status read
// while no step comes), and tells every change the port hands over, with its time since the
// watch began; then how many pulses the turn sensor gave.
void watchInputs(Port& port, const MachineInputSettings& inputs, std::chrono::milliseconds how_long,
                 std::ostream& out);

}  // namespace keldravost
