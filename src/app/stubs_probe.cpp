/*
 * Returns exit code 2 without probing anything or reading its arguments.
 */
#include "app/subcommands.h"
namespace keldravost {
int runProbeCommand(const std::vector<std::string>&) { return 2; }
}
