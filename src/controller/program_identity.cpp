/*
 * Joins the version constants, a port's caption and the system name into the window title, and
 * looks ports up in kLegacyPorts by button index, checking the bounds before each access.
 */
#include "controller/program_identity.h"

#include <array>

#include "port/legacy_ports.h"

namespace keldravost {

std::string versionNumber() {
    return std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." +
           std::to_string(kVersionRevision);
}

std::string versionText() {
    return "Version " + versionNumber();
}

std::string_view portCaption(std::int16_t index) {
    if (index < 0 || index >= static_cast<std::int16_t>(kLegacyPorts.size())) {
        return {};
    }
    return kLegacyPorts[static_cast<std::size_t>(index)].caption;
}

std::int16_t portBaseAddress(std::int16_t index) {
    if (index < 0 || index >= static_cast<std::int16_t>(kLegacyPorts.size())) {
        // Option1_Click takes 0 as no choice and keeps the PORTADDRESS it had.
        return 0;
    }
    return kLegacyPorts[static_cast<std::size_t>(index)].base_address;
}

std::string programCaption(std::int16_t port_index, std::string_view system_name) {
    std::string caption = kApplicationTitle;
    caption += ' ';
    caption += versionText();
    caption += " using port ";
    // An index outside the table, such as -1, adds nothing here and leaves two spaces in a row.
    caption += portCaption(port_index);
    caption += " running on ";
    caption += system_name;
    return caption;
}

}  // namespace keldravost
