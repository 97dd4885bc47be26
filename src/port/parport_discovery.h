#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "port/legacy_ports.h"

namespace keldravost {

// Where the kernel shows its parallel ports. Tests point both roots at fixture trees.
struct ParportRoots {
    std::filesystem::path proc = "/proc";  // holds sys/dev/parport/parportN/base-addr
    std::filesystem::path dev = "/dev";    // holds the ppdev nodes parportN
    std::filesystem::path sys = "/sys";    // holds class/tty, for the step boxes probe lists
};

// One parallel port the kernel knows of (it has a /proc entry) or that has a device node.
struct ParportDevice {
    int number = 0;                            // N of parportN
    std::filesystem::path device;              // <dev>/parportN
    bool device_exists = false;                // the ppdev node is there
    std::optional<std::int32_t> base_address;  // I/O base from /proc, when the kernel gives one
};

// The parallel ports of this computer, by number.
std::vector<ParportDevice> listParports(const ParportRoots& roots);

// The first number of a base-addr file ("888\t1912\n" -> 888), decimal as the kernel writes it.
std::optional<std::int32_t> parseBaseAddress(const std::string& base_addr_text);

// Which device an LPT button reaches, and why.
struct LptDevice {
    LegacyPort lpt{};
    std::filesystem::path device;  // <dev>/parportN
    enum class Reason : std::uint8_t {
        BaseAddressMatch,  // the kernel reports that port at the button's base address
        ByIndex,           // no port at that base: LPT1 is parport0, LPT2 parport1, LPT3 parport2
    } reason = Reason::ByIndex;
    bool device_exists = false;
};

LptDevice deviceForLpt(const LegacyPort& lpt, const std::vector<ParportDevice>& ports,
                       const ParportRoots& roots);

// "/dev/parport1 (the kernel reports its base address as 0x378)" or "/dev/parport1 (no port
// reports base address 0x3BC, so by index: LPT2 is parport1)".
std::string describeChoice(const LptDevice& choice);

}  // namespace keldravost
