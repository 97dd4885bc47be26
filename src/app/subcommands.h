#pragma once

#include <string>
#include <vector>

namespace keldravost {

// Each subcommand takes its arguments after the subcommand's name and returns the exit code.
int runCalcCommand(const std::vector<std::string>& args);
int runWindCommand(const std::vector<std::string>& args);
int runProbeCommand(const std::vector<std::string>& args);

// The window program: the start-up screen, then the main window.
int runWindowProgram(int argc, char** argv);
// Its --help: the window program's options and the list of subcommands.
std::string programUsage();

}  // namespace keldravost
