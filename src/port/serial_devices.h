#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace keldravost {

// A USB serial device that could be a step box, as the kernel describes it in sysfs. Found
// without opening anything: opening a serial device resets most boards, a 3D printer mid-print
// among them.
struct SerialCandidate {
    std::string device;        // /dev/ttyACM0
    std::string usb_id;        // vendor:product in hex, "2341:0043"; empty if not on USB
    std::string manufacturer;  // as the device names itself, may be empty
    std::string product;
    bool likely_board = false;  // a maker board or a USB serial chip such boards carry
};

// The ttyACM and ttyUSB devices under sys/class/tty, by name; dev is where their nodes are.
std::vector<SerialCandidate> listSerialCandidates(const std::filesystem::path& sys = "/sys",
                                                  const std::filesystem::path& dev = "/dev");

}  // namespace keldravost
