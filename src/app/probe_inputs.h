#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string_view>

#include "port/machine_inputs.h"
#include "port/port.h"

namespace keldravost {

// What `keldravost probe` says of the machine's inputs, so that the wiring can be tested by hand
// before a wind relies on it: each fitted input's present state, and while watching, each
// change as it comes ("turn sensor: pulse seen" as the coil form is turned by hand). Only the
// inputs the machine settings fit are read; without any, nothing is said.

// Whether a port of this kind reads the input at all: the step box and the simulated machine
// read all three; a parallel port has two status lines for them (legacy_ports.h) and none for
// the emergency stop; a register file reads none.
bool portReadsInput(PortKind kind, MachineInput input);

// For a wind: a line on err for each input the settings fit that this port does not read, so
// that an emergency stop that cannot act is never taken for one that can. Nothing otherwise.
void tellInputsNotRead(PortKind kind, const MachineInputSettings& inputs, std::string_view command,
                       std::ostream& err);

// One line per fitted input: "  turn sensor:     clear (no magnet or vane at it)".
void reportInputLevels(Port& port, const MachineInputSettings& inputs, std::ostream& out);

// Watches the inputs for how_long, asking the port every few milliseconds (a status read
// while no step comes), and tells every change the port hands over, with its time since the
// watch began; then how many pulses the turn sensor gave.
void watchInputs(Port& port, const MachineInputSettings& inputs, std::chrono::milliseconds how_long,
                 std::ostream& out);

}  // namespace keldravost
