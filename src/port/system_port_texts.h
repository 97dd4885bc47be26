#pragma once

#include <string_view>

namespace keldravost {

// How this system names the ports a --port choice reaches, for the choices' help and what probe
// says: Linux's parallel port devices and serial devices, or Windows' COM ports (and its LPT
// names, which the Windows program refuses, pointing to the step box). One file per system.
struct SystemPortTexts {
    std::string_view auto_help;       // what "auto" opens here
    std::string_view parallel_usage;  // the parallel port choice as the help shows it
    std::string_view parallel_help;
    // A word that also chooses the parallel port row ("LPT" for LPT1 on Windows); empty for none.
    std::string_view parallel_alias;
    std::string_view box_usage;  // the step box choice as the help shows it
    std::string_view box_help;
    // What probe says when it finds no serial device that could be the box.
    std::string_view no_serial_device;
    // What probe says in place of looking for parallel ports, where the program drives none;
    // empty where it looks.
    std::string_view without_parallel_ports;
};

extern const SystemPortTexts kSystemPortTexts;

}  // namespace keldravost
