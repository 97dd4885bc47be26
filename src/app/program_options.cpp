// The window program's own options, which may also stand before a command's name: one table for
// the Linux program, which opens its window with them, and the Windows one, which has no window
// yet but takes them before a command as Linux does.
#include "app/subcommands.h"

namespace keldravost {

namespace {

constexpr CommandOption kProgramOptions[] = {
    {"port", "PORT", "%PORT_CHOICES%"},
    {"trace", "FILE", "record every data-register write to FILE.csv and FILE.vcd"},
    kTraceLimitOption,
};

}  // namespace

std::span<const CommandOption> programOptions() {
    return kProgramOptions;
}

}  // namespace keldravost
