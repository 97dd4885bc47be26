#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/subcommands.h"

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
        if (first == "-h") {
            std::cout << keldravost::programUsage();
            return keldravost::kExitOk;
        }
    }
    return keldravost::runWindowProgram(argc, argv);
}
