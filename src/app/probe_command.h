#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "port/parport_discovery.h"
#include "port/step_dir_machine.h"

namespace keldravost {

// What `keldravost probe` looks at: the --port text and the LPT button (1 to 3), none for all.
struct ProbeRequest {
    std::string port = "auto";
    std::optional<int> lpt_number;
    MachineSettings machine;  // what a step box is told it drives, and the inputs fitted
    // How long to watch the machine's inputs, telling each change (0: their present state only).
    std::chrono::milliseconds watch{0};
};

// The probe with the kernel's parallel ports looked up under roots. Prints the report to out and
// returns the exit code: 0 when a powered machine answers, 1 when the port works but no powered
// machine answers, 2 when no port can be used.
int runProbe(const ProbeRequest& request, const ParportRoots& roots, std::ostream& out);

}  // namespace keldravost
