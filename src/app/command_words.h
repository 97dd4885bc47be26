#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/subcommands.h"

namespace keldravost {

// What the program's arguments ask for: a command, or the window program.
struct CommandWords {
    // The command named, or null for the window program.
    const Subcommand* command = nullptr;
    // The command's arguments: the program's options given before its name ("keldravost --port
    // sim wind"), then those after it. A "--" before the name only ends the program's options.
    std::vector<std::string> command_args;
    // Without a command: why the first word is refused, for a word that is neither a command nor
    // a coil recipe file ("keldravost cal"), with the command it most likely meant; else empty.
    std::string refusal;
};

// Finds the command word: the first argument that is neither one of the program's options nor
// the value of one. A word that names no command is a recipe for the window program when it ends
// in .kcoil or is a file that exists.
CommandWords findCommandWords(const std::vector<std::string>& args);

}  // namespace keldravost
