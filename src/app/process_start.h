#pragma once

#include <string>
#include <vector>

namespace keldravost {

// What the program does first, once it knows it is no coil guard, before its commands run: the
// standard streams made safe to write to, and its arguments as UTF-8, the one encoding the rest
// of the program takes (a file name, an entry). The arguments come back without the program's
// own name.
std::vector<std::string> startProcess(int argc, char** argv);

}  // namespace keldravost
