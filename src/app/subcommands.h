#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"

namespace keldravost {

// Each subcommand takes its arguments after the subcommand's name and returns the exit code.
int runCalcCommand(const std::vector<std::string>& args);
int runWindCommand(const std::vector<std::string>& args);
int runProbeCommand(const std::vector<std::string>& args);

// The commands beside the window program: the word that names each, and what runs it. main()
// and the "did you mean" of a mistyped command read this table.
struct Subcommand {
    std::string_view name;
    int (*run)(const std::vector<std::string>& args);
};
inline constexpr Subcommand kSubcommands[] = {
    {"calc", runCalcCommand},
    {"wind", runWindCommand},
    {"probe", runProbeCommand},
};

// The window program: the start-up screen, then the main window.
int runWindowProgram(int argc, char** argv);
// Its --help: the window program's options and the list of subcommands.
std::string programUsage();
// Its own options (--port, --trace, ...), which may also stand before a command's name.
std::span<const CommandOption> programOptions();

}  // namespace keldravost
