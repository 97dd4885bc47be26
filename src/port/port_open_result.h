#pragma once

#include <memory>
#include <string>
#include <utility>

#include "port/port.h"

namespace keldravost {

class BoxPort;
class Clock;
class SimulatedMachine;

// What opening a port gives, whichever back end opened it: the port, or why there is none.
struct PortOpenResult {
    std::unique_ptr<Port> port;             // set when error is empty
    std::string error;                      // names the device or file, and the fix
    std::string description;                // what the operator is told is in use
    SimulatedMachine* simulated = nullptr;  // set when the port is the simulated machine
    BoxPort* box = nullptr;                 // set for the USB step box
    Clock* clock = nullptr;  // the back end's own clock, when it times the steps itself
    // What a front end tells and keeps of the port, so that none reads the port choice again.
    std::string operator_note;    // the window's note on the port; empty for a parallel port
    std::string written_file;     // a file the port writes into, which no trace may ever replace
    std::string step_box_device;  // the next start's port choice, kept in the settings
};

inline PortOpenResult portOpened(std::unique_ptr<Port> port) {
    PortOpenResult result;
    result.port = std::move(port);
    return result;
}

inline PortOpenResult portNotOpened(std::string error) {
    PortOpenResult result;
    result.error = std::move(error);
    return result;
}

}  // namespace keldravost
