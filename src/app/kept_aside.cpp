#include "app/kept_aside.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace keldravost {

namespace {

// Enough for any folder a person keeps; past it something is wrong, and nothing is moved.
constexpr int kMostNames = 100;

std::string nameNumber(const std::string& path, int number) {
    return number == 1 ? path + ".damaged" : path + ".damaged-" + std::to_string(number);
}

bool somethingAt(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// Renames from to to, failing with EEXIST when to exists. Where the file system has no such
// rename, a hard link and an unlink do the same, in two steps that each keep the file whole.
int renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    return ::unlink(from.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::string keptAsideName(const std::string& path) {
    for (int number = 1; number <= kMostNames; ++number) {
        const std::string name = nameNumber(path, number);
        if (!somethingAt(name)) {
            return name;
        }
    }
    return {};
}

KeptAside keepAside(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return {{}, path + ": " + std::strerror(errno)};
    }
    if (!S_ISREG(info.st_mode)) {
        return {{}, path + " is not a regular file; it was left as it is"};
    }
    for (int number = 1; number <= kMostNames; ++number) {
        const std::string name = nameNumber(path, number);
        const int error = renameNoReplace(path, name);
        if (error == 0) {
            return {name, {}};
        }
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
