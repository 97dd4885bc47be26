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
