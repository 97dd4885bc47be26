#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

namespace keldravost {

// Opening a device can do things of its own: a serial line's open resets many boards, a tape's
// rewinds it, a FIFO's waits for a writer. So a file the program keeps (settings, recipes, the
// journal, a register file, a trace) is first looked at through a descriptor that cannot open
// anything (O_PATH), and only when what it reaches is acceptable is that very inode opened,
// through /proc/self/fd: a path swapped for a link to a device between the look and the open
// still opens the file that was looked at, never the device.
struct OpenedWithoutDevices {
    int fd = -1;  // open with the flags asked, when what was found was accepted; the caller's
    // What was found: the file opened, or what was looked at and not accepted (fd -1, error 0).
    struct stat info {};
    // errno when there was nothing to look at (ENOENT, also for a symlink to nothing; ELOOP for
    // a loop of symlinks) or when it could not be looked at or opened; 0 otherwise.
    int error = 0;
    bool accepted() const { return fd >= 0; }
};

// Follows symlinks. accept decides from what the look found; when it is not given, only a
// regular file is accepted. flags are those of open(2) without O_CREAT (O_NOCTTY and O_CLOEXEC
// are always added). after_look, when given, runs between the look and the open: tests use it
// to play a program that swaps the path meanwhile.
OpenedWithoutDevices openWithoutDevices(const std::string& path, int flags,
                                        const std::function<bool(const struct stat&)>& accept = {},
                                        const std::function<void()>& after_look = {});

// What is at path (symlinks followed), looked at without opening it: 0 and info filled, or the
// errno of the look (ENOENT, ELOOP, EACCES...).
int lookWithoutOpening(const std::string& path, struct stat& info);

}  // namespace keldravost
