/*
 * Holds the Windows wording, which points parallel port users to the step box; it defines the same
 * symbol as the POSIX file, so a program links only one.
 */
#include "port/system_port_texts.h"

namespace keldravost {

// Initializers must keep the struct's field order; omitting without_parallel_ports would leave it
// empty, which means probe looks for parallel ports.
const SystemPortTexts kSystemPortTexts{
    .auto_help = "the simulated machine (this program drives no parallel port)",
    .parallel_usage = "LPTn",
    .parallel_help = "not in this Windows program: use the step box (box:COMn)",
    .parallel_alias = "LPT",
    .box_usage = "box:COMn",
    .box_help = "the USB step box on a COM port (COM3; probe lists them)",
    .no_serial_device =
        "USB step box: no COM port is there (plug the box in by USB; Device "
        "Manager lists it under Ports (COM & LPT)).",
    .without_parallel_ports =
        "This program drives no parallel port (the Windows program has none): wind and "
        "probe drive the step box on a COM port (--port box:COMn), or the simulated machine "
        "(--port sim).",
};

}  // namespace keldravost
