/*
 * Holds the Linux wording for port choices and probe's messages, as constant data without logic.
 */
#include "port/system_port_texts.h"

namespace keldravost {

// The included extern declaration gives this const external linkage; otherwise it would be local
// to this file.
const SystemPortTexts kSystemPortTexts{
    .auto_help = "the LPT button's parallel port; the simulated machine if none",
    .parallel_usage = "/dev/parportN",
    .parallel_help = "that parallel port device",
    .parallel_alias = "",
    .box_usage = "box:DEVICE",
    .box_help = "the USB step box on a serial device (/dev/ttyACM0, /dev/ttyUSB0)",
    .no_serial_device = "USB step box: no USB serial device (ttyACM, ttyUSB) is plugged in.",
    .without_parallel_ports = "",
};

}  // namespace keldravost
