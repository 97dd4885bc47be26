// The Windows program is its commands alone: the window needs Qt for Windows, which the Debian
// machine it is built on does not have. Without a command it says what it has.
#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/subcommands.h"

namespace keldravost {

namespace {

// Makes the help text of a console program without a window, and runs that program when it is
// started without a command. The text is built in two steps: a template joined from fixed lines
// and the shared option and entry lists, and then the port choices put into it. The run gives this
// text to the option parser, which may settle everything itself and return an exit code. If it
// does not, the run ends with a message on the error stream and the usage exit code.
std::string programUsageTemplate() {
    return "Usage: keldravost calc [ENTRIES] [--recipe FILE] [--json]\n"
           "  or:  keldravost wind [ENTRIES] [--recipe FILE] [--mode MODE] [--keys KEYS]\n"
           "                       [--port PORT] [OPTION...]\n"
           "  or:  keldravost wind --resume [--keys KEYS] [--port PORT] [OPTION...]\n"
           "  or:  keldravost probe [--port PORT]\n"
           "Runs a two-stepper coil winding machine from a USB step box on a COM port, or a\n"
           "simulated machine, and works out beforehand what a coil will be like.\n"
           "This is the Windows console program: the commands below, without the window,\n"
           "the parallel port or the coil's PDF datasheet of the Linux program.\n"
           "\n"
           "Commands:\n"
           "  calc          the coil calculation, printed\n"
           "  wind          wind a coil, driven by a key script\n"
           "  probe         the COM ports there are, and the step box on one\n"
           "Each command has its own --help, e.g. keldravost wind --help.\n"
           "\n"
           "Options:\n" +
           optionRows(informationOptions()) +
           "\n"
           "ENTRIES: " +
           entryOptionsLine() +
           "\n"
           "Each entry comes from its option if given, else from the recipe of --recipe if\n"
           "it has it, else from the saved setting (%APPDATA%\\KELDRAVOST\\KELDRAVOST.conf).\n"
           "\n"
           "%PORTS%\n"
           "\n"
           "Exit status:\n"
           "  2  no command, a mistake on the command line, or a word that is not a command\n"
           "  4  the output (this help, the version) could not be written\n"
           "Each command's own exit codes are in its --help.\n";
}

}  // namespace

std::string programUsage() {
    // The template is passed on with its %PORTS% mark still in it, so nothing should print the
    // template directly.
    return withPortChoices(programUsageTemplate());
}

int runWindowProgram(int argc, char** argv) {
    // Leaves out argv[0], the program's own name; argc must be at least 1 for this range to be
    // valid.
    std::vector<std::string> args(argv + 1, argv + argc);
    OptionParser parser("keldravost", programUsage());
    // A value here means the parser has finished the run, and its code is passed through
    // finishOutput to become the program's. No value means the arguments were accepted but asked
    // for nothing.
    if (const std::optional<int> exit_code = parser.parse(args, std::cout, std::cerr)) {
        return finishOutput("keldravost", *exit_code);
    }
    std::cerr << "keldravost: this Windows program has no window yet; give a command: calc, "
                 "wind or probe (see 'keldravost --help')\n";
    return kExitUsage;
}

}  // namespace keldravost
