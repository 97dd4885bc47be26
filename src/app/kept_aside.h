#pragma once

#include <string>

namespace keldravost {

// A file the program could not read cleanly (a settings file with damaged lines) is never
// written over: it is kept whole under a new name beside it, so that the program may save
// afresh where it was. The name is the path with ".damaged", or ".damaged-2", ".damaged-3" and
// so on when that is taken.

// The name the file at path would be kept under now: the first of those names that nothing holds.
std::string keptAsideName(const std::string& path);

struct KeptAside {
    std::string kept_as;  // the new name, when it was kept
    std::string problem;  // why it was not, naming the path; empty when it was
};

// Moves the regular file at path (not a symlink, a device or anything else) to the first free
// name, all at once and never over another file: the file stays whole, under one name or the
// other, whatever happens.
KeptAside keepAside(const std::string& path);

}  // namespace keldravost
