#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "port/parport_discovery.h"
#include "port/port_open_request.h"
#include "port/port_open_result.h"
#include "port/step_dir_machine.h"

namespace keldravost {

// One way of reaching the coils, chosen by the --port text. Every back end is one row of the
// table in port_back_ends.cpp; the help texts, the probe, the headless winder and the window
// program all read that table, so a new back end is one row there and its own file.
struct PortBackEnd {
    enum class Form : std::uint8_t {
        Word,       // the --port text is exactly the word: "sim"
        WordColon,  // the word then an argument: "file:PATH", the opener gets PATH
        Path,       // an absolute path, which the opener gets whole: "/dev/parport0"
    };

    std::string_view word;  // "sim", "file:", "/"
    Form form;
    std::string_view usage;  // as the help shows it: "file:PATH"
    std::string_view help;   // one line, lower case, no full stop
    // Opening may take long (claiming a parallel port waits while another driver holds it): the
    // window program opens it on the engine thread at first use, so the window never freezes.
    bool slow_open;
    // argument: see form. May take long when slow_open is set.
    PortOpenResult (*open)(std::string_view argument, const PortOpenRequest& request);
};

// The table, in the order the help lists it. The first row is the default choice.
std::span<const PortBackEnd> portBackEnds();

// The back end the --port text chooses (empty text: the default), or null for none.
const PortBackEnd* findPortBackEnd(std::string_view port_choice);

// "auto (default), sim, sim:unpowered, file:PATH, /dev/parportN"
std::string portChoicesLine();

// One line per back end, "<indent><usage padded> <help>\n", for a help text's PORT block.
std::string portChoicesHelp(std::string_view indent = "  ");

// The port choice that opens the step box on device: what the settings' remembered box becomes.
std::string stepBoxChoice(std::string_view device);

PortOpenResult openPort(std::string_view port_choice);
// machine: what a step box's lines drive (the other back ends drive coil phases only).
PortOpenResult openPortFor(std::string_view port_choice, const MachineSettings& machine);

// openPort with the kernel's parallel ports looked up under other roots (for tests), or only to
// check the connection.
PortOpenResult openPortOn(std::string_view port_choice, const ParportRoots& roots,
                          PortPurpose purpose = PortPurpose::Drive,
                          const MachineSettings& machine = {});

}  // namespace keldravost
