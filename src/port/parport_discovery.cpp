/*
 * Finds the computer's parallel ports and picks the device an LPT button stands for. listParports
 * merges the /proc entries and the device nodes by port number; deviceForLpt searches that list
 * for the button's base address and otherwise goes by index, and describeChoice puts the outcome
 * into words. A directory that cannot be opened counts as empty, so a computer without parallel
 * ports gives an empty list.
 */
#include "port/parport_discovery.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

namespace keldravost {

namespace {

// "parport12" -> 12; anything else (e.g. the "default" entry in /proc) -> nothing.
std::optional<int> parportNumber(const std::string& name) {
    constexpr std::string_view kPrefix = "parport";
    // One to three digits must follow the prefix, which keeps the number at 999 or below, so the
    // sum cannot overflow.
    if (!name.starts_with(kPrefix) || name.size() == kPrefix.size() ||
        name.size() > kPrefix.size() + 3) {
        return std::nullopt;
    }
    int number = 0;
    for (std::size_t i = kPrefix.size(); i < name.size(); ++i) {
        // The cast matters: isdigit is undefined for a negative char, which a file name may hold.
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) {
            return std::nullopt;
        }
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

std::string hex(std::int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

}  // namespace

std::optional<std::int32_t> parseBaseAddress(const std::string& base_addr_text) {
    std::istringstream in(base_addr_text);
    long long value = -1;
    // Reading stops at the first character that is no digit, such as the tab in the file. Empty
    // text fails the read, and the wide type lets a value above 0xFFFF be refused rather than cut
    // down.
    if (!(in >> value) || value < 0 || value > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

std::vector<ParportDevice> listParports(const ParportRoots& roots) {
    std::map<int, ParportDevice> found;
    std::error_code error;

    const auto proc_dir = roots.proc / "sys/dev/parport";
    for (const auto& entry : std::filesystem::directory_iterator(proc_dir, error)) {
        const auto number = parportNumber(entry.path().filename().string());
        if (!number) {
            continue;
        }
        auto& port = found[*number];
        port.number = *number;
        // A file that cannot be read leaves text empty, so the port stays in the list without a
        // base address.
        std::ifstream base_file(entry.path() / "base-addr");
        std::stringstream text;
        text << base_file.rdbuf();
        port.base_address = parseBaseAddress(text.str());
    }

    error.clear();
    for (const auto& entry : std::filesystem::directory_iterator(roots.dev, error)) {
        const auto number = parportNumber(entry.path().filename().string());
        if (number) {
            // Sets only the number, so a base address found under /proc is kept; a port with just
            // a device node gets a new entry without one.
            found[*number].number = *number;
        }
    }

    std::vector<ParportDevice> ports;
    // The map runs in rising number order, and so does the result.
    for (auto& [number, port] : found) {
        port.device = roots.dev / ("parport" + std::to_string(number));
        port.device_exists = std::filesystem::exists(port.device, error);
        ports.push_back(port);
    }
    return ports;
}

LptDevice deviceForLpt(const LegacyPort& lpt, const std::vector<ParportDevice>& ports,
                       const ParportRoots& roots) {
    LptDevice choice;
    choice.lpt = lpt;
    const auto at_base = std::find_if(ports.begin(), ports.end(), [&](const ParportDevice& port) {
        // An empty base_address equals no number, so a port without one never matches. If two
        // ports report the same base, the first in the list wins.
        return port.base_address == lpt.base_address;
    });
    if (at_base != ports.end()) {
        choice.device = at_base->device;
        choice.reason = LptDevice::Reason::BaseAddressMatch;
    } else {
        // LPT numbers start at 1 and parport numbers at 0, so LPT3 gives parport2. The path is
        // built whether or not ports lists it; device_exists tells whether it is there.
        choice.device = roots.dev / ("parport" + std::to_string(lpt.lpt_number - 1));
        choice.reason = LptDevice::Reason::ByIndex;
    }
    std::error_code error;
    choice.device_exists = std::filesystem::exists(choice.device, error);
    return choice;
}

std::string describeChoice(const LptDevice& choice) {
    const std::string base = hex(choice.lpt.base_address);
    const std::string device = choice.device.string();
    if (choice.reason == LptDevice::Reason::BaseAddressMatch) {
        return device + " (the kernel reports its base address as " + base + ")";
    }
    return device + " (no port reports base address " + base + ", so by index: LPT" +
           std::to_string(choice.lpt.lpt_number) + " is parport" +
           std::to_string(choice.lpt.lpt_number - 1) + ")";
}

}  // namespace keldravost
