/*
 * Opens no window and returns exit code 2 at once.
 */
#include "app/subcommands.h"
namespace keldravost {
int runWindowProgram(int, char**) { return 2; }
}
