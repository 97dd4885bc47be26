#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/subcommands.h"
#include "controller/program_identity.h"

namespace {

constexpr const char* kUsage =
    "KELDRAVOST: runs a two-stepper coil winding machine from a parallel port, and works out\n"
    "beforehand what a coil will be like.\n"
    "\n"
    "Usage:\n"
    "  keldravost [--port PORT] [--trace FILE]   the program: start-up screen, then the window\n"
    "  keldravost calc  [ENTRIES] [--json]       the coil calculation, printed; no window\n"
    "  keldravost wind  [ENTRIES] [--mode wave|hi-torque] [--keys KEYS] [--port PORT]\n"
    "                   [--trace FILE] [--dry-run] [--max-yields N] [--json]\n"
    "                                            wind without a window, driven by a key script\n"
    "  keldravost probe [--port PORT] [--lpt 1|2|3]\n"
    "                                            which device each LPT button reaches, and the\n"
    "                                            connection check\n"
    "  keldravost --help | --version\n"
    "\n"
    "ENTRIES: --core TEXT --length TEXT --gauge TEXT --turns TEXT --delay TEXT\n"
    "PORT:    auto (default), sim, sim:unpowered, file:PATH, /dev/parportN\n"
    "Each subcommand has its own --help.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2) {
        const std::string first = argv[1];
        const std::vector<std::string> rest(argv + 2, argv + argc);
        if (first == "calc") {
            return keldravost::runCalcCommand(rest);
        }
        if (first == "wind") {
            return keldravost::runWindCommand(rest);
        }
        if (first == "probe") {
            return keldravost::runProbeCommand(rest);
        }
        if (first == "--help" || first == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (first == "--version") {
            std::cout << keldravost::kApplicationTitle << ' ' << keldravost::versionNumber()
                      << '\n';
            return 0;
        }
    }
    return keldravost::runWindowProgram(argc, argv);
}
