#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "app/process_start.h"

namespace keldravost {

namespace {

// A descriptor 0, 1 or 2 that was closed when the program started would be taken by the first
// file the program opens (a port, the guard's socket), and the output would go there. Each closed
// one becomes /dev/null opened for reading only, so that output to it fails and is reported.
void reserveStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int opened = open("/dev/null", O_RDONLY);
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }
}

}  // namespace

std::vector<std::string> startProcess(int argc, char** argv) {
    reserveStandardDescriptors();
    // A reader that goes away (keldravost wind | head) makes a failed write, which the command
    // reports, rather than a signal that ends a wind with the coils as they happen to be.
    std::signal(SIGPIPE, SIG_IGN);
    // The terminal's encoding is the program's: Linux passes arguments as the bytes typed.
    return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace keldravost
