#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "port/port.h"

namespace keldravost {

// Whether a powered machine answers on the port at base_address: the window's check after each
// port choice and the probe's are this one. It writes 0 to the data register (no coil may be
// on while the operator is told anything), then reads the status register.
struct ConnectionVerdict {
    enum class Kind : std::uint8_t {
        Good,       // a powered machine holds status bit 6 low
        NoMachine,  // the port answers, bit 6 high: the machine is off or not connected
        NoPort,     // writes go nowhere: the port could not be opened (problem says why)
    };
    Kind kind = Kind::NoPort;
    std::uint8_t status = 0;  // the status register as read
    std::string problem;      // for NoPort: names the device and the fix
    PortKind port_kind = PortKind::ParallelPort;
};

ConnectionVerdict checkConnection(Port& port, std::int16_t base_address);

// The texts the operator is shown for each verdict.
inline constexpr std::string_view kNoMachineTitle = "BAD CONNECTION";
inline constexpr std::string_view kNoMachineText =
    "CHECK POWER AND PARALLEL CONNECTIONS TO KELDRAVOST";
inline constexpr std::string_view kNoPortTitle = "NO PARALLEL PORT";
inline constexpr std::string_view kNoStepBoxTitle = "NO STEP BOX";
inline constexpr std::string_view kGoodConnectionText =
    "Good parallel connection to KELDRAVOST verified.";
// The step box reads the machine's status line as a parallel port does, through its own lead.
inline constexpr std::string_view kGoodStepBoxText =
    "Good connection to KELDRAVOST verified through the step box.";
inline constexpr std::string_view kSimulatedMachineText =
    "Simulated machine: no parallel port is used and no motor turns.";
inline constexpr std::string_view kRegisterFileText =
    "Register file: the coil bytes go to a file, and no motor turns.";

// Status panel 1 after a good check: a parallel port's and the step box's (which reads the same
// status line) connection is verified, each said as what it is; so is a stand-in for one.
std::string_view goodConnectionText(PortKind kind);

// A port that cannot be used (NoPort), in the words of its kind: the message box's title and
// text, and the status panel's note. A parallel port's note is its whole problem, as it always
// was; a step box's problem is long (the fix and the braille display service's part), so its
// note is what failed, which reads whole in the status panel, and the box says the rest.
std::string_view noPortTitle(PortKind kind);
std::string noPortText(PortKind kind, std::string_view problem);
std::string noPortStatus(PortKind kind, std::string_view problem);

}  // namespace keldravost
