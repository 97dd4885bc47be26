/*
 * Turns the text of the port choice into an opened port by testing it against the known forms one
 * after another, returning as soon as one fits. openPort supplies the default roots and openPortOn
 * does the work. A result holds either a port with the description shown to the user, or an error
 * and a null port; text that fits no form ends in an error that lists the choices.
 */
#include "port/port_factory.h"

#include <string>

#include "port/auto_port.h"
#include "port/parport_discovery.h"
#include "port/ppdev_port.h"
#include "port/register_file_port.h"
#include "port/simulated_machine.h"

namespace keldravost {

namespace {

// The pointer for opened.simulated must be read before the move empties machine; it stays valid
// while the port in opened.port lives.
PortOpenResult simulated(bool powered, std::string description) {
    auto machine = std::make_unique<SimulatedMachine>(powered);
    PortOpenResult result;
    result.opened.simulated = machine.get();
    result.opened.port = std::move(machine);
    result.opened.description = std::move(description);
    return result;
}

// opened keeps its defaults, so its port is null: test error before using it.
PortOpenResult failed(std::string error) {
    PortOpenResult result;
    result.error = std::move(error);
    return result;
}

}  // namespace

PortOpenResult openPortOn(std::string_view port_choice, const ParportRoots& roots,
                          PortPurpose purpose) {
    if (port_choice.empty() || port_choice == "auto") {
        if (listParports(roots).empty()) {
            // Most computers have no parallel port any more; the program is still useful for
            // working out coils and trying the controls.
            return simulated(true, "SIMULATED MACHINE (this computer has no parallel port)");
        }
        PortOpenResult result;
        result.opened.port = std::make_unique<AutoPort>(roots);
        result.opened.description = "parallel port chosen by the LPT buttons";
        return result;
    }
    if (port_choice == "sim") {
        return simulated(true, "SIMULATED MACHINE");
    }
    if (port_choice == "sim:unpowered") {
        return simulated(false, "SIMULATED MACHINE (unpowered)");
    }
    if (port_choice.starts_with("file:")) {
        // 5 is the length of "file:", so "file:/tmp/coils.reg" gives "/tmp/coils.reg" and a bare
        // "file:" gives the empty path refused below.
        const std::string path(port_choice.substr(5));
        if (path.empty()) {
            return failed("file: needs a path, e.g. --port file:/tmp/coils.reg");
        }
        auto file = RegisterFilePort::open(path, purpose == PortPurpose::Check
                                                     ? RegisterFilePort::Missing::Refuse
                                                     : RegisterFilePort::Missing::Create);
        if (!file.error.empty()) {
            return failed(std::move(file.error));
        }
        PortOpenResult result;
        result.opened.port = std::move(file.port);
        result.opened.description = "register file " + path;
        return result;
    }
    // The slash belongs to the device name, so the text is passed on whole. Opening may wait here
    // for the claim timeout.
    if (port_choice.starts_with("/")) {
        const std::string device(port_choice);
        auto device_port = PpdevPort::open(device);
        if (!device_port.error.empty()) {
            return failed(std::move(device_port.error));
        }
        PortOpenResult result;
        result.opened.port = std::move(device_port.port);
        result.opened.description = "parallel port " + device;
        return result;
    }
    return failed("unknown port \"" + std::string(port_choice) +
                  "\": use auto, sim, sim:unpowered, file:PATH or a device such as /dev/parport0");
}

PortOpenResult openPort(std::string_view port_choice) {
    return openPortOn(port_choice, ParportRoots{});
}

}  // namespace keldravost
