/*
 * Ignores its arguments, calculates nothing and returns exit code 2.
 */
#include "app/subcommands.h"
namespace keldravost {
int runCalcCommand(const std::vector<std::string>&) { return 2; }
}
