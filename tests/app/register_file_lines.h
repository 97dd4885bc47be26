#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace keldravost {

// Byte 0 of a register file, the eight data lines as another process left them; -1 while the
// file is not there (yet).
inline int registerFileDataLines(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    unsigned char byte = 0;
    const ssize_t got = pread(fd, &byte, 1, 0);
    close(fd);
    return got == 1 ? byte : -1;
}

}  // namespace keldravost
