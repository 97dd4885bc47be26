/*
 * Walks numbered names beside a file in one fixed order, either only looking for the first free
 * one or renaming the file to it, with both walks sharing the same naming and limit.
 */
#include "app/kept_aside.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "port/file_system.h"

namespace keldravost {

namespace {

// Enough for any folder a person keeps; past it something is wrong, and nothing is moved.
constexpr int kMostNames = 100;

std::string nameNumber(const std::string& path, int number) {
    return number == 1 ? path + ".damaged" : path + ".damaged-" + std::to_string(number);
}

// Only ENOENT counts as free: a name that cannot be looked at for any other reason is treated as
// taken.
bool somethingAt(const std::string& path) {
    struct stat info {};
    return lookAtName(path, info) != ENOENT;
}

}  // namespace

std::string keptAsideName(const std::string& path) {
    for (int number = 1; number <= kMostNames; ++number) {
        const std::string name = nameNumber(path, number);
        if (!somethingAt(name)) {
            return name;
        }
    }
    // Empty means that every candidate was taken, so a caller must check before using it as a
    // path.
    return {};
}

KeptAside keepAside(const std::string& path) {
    struct stat info {};
    if (const int error = lookAtName(path, info); error != 0) {
        return {{}, path + ": " + std::strerror(error)};
    }
    if (!S_ISREG(info.st_mode)) {
        return {{}, path + " is not a regular file; it was left as it is"};
    }
    // The rename itself finds out whether a name is free, since a name seen free by an earlier
    // look could be taken before the move.
    for (int number = 1; number <= kMostNames; ++number) {
        const std::string name = nameNumber(path, number);
        const int error = renameWithoutReplacing(path, name);
        if (error == 0) {
            return {name, {}};
        }
        // Only EEXIST leads on to the next number: with x.damaged held, x.damaged-2 is tried.
        if (error != EEXIST) {
            return {{},
                    path + " could not be kept as " + name + " (" + std::strerror(error) +
                        "); it was left as it is"};
        }
    }
    return {{},
            path + " could not be kept under a new name: " + nameNumber(path, 1) + " to " +
                nameNumber(path, kMostNames) + " are all taken; it was left as it is"};
}

}  // namespace keldravost
