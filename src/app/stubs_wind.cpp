/*
 * Winds nothing: whatever the arguments, the exit code is 2.
 */
#include "app/subcommands.h"
namespace keldravost {
int runWindCommand(const std::vector<std::string>&) { return 2; }
}
