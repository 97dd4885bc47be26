#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/coil_guard.h"
#include "app/command_line.h"
#include "app/signal_safety.h"
#include "app/subcommands.h"

namespace {

int run(int argc, char** argv) {
    if (argc >= 2) {
        const std::string first = argv[1];
        const std::vector<std::string> rest(argv + 2, argv + argc);
        if (first == "calc") {
            return keldravost::runCalcCommand(rest);
        }
        if (first == "wind") {
            return keldravost::runWindCommand(rest);
        }
        if (first == "probe") {
            return keldravost::runProbeCommand(rest);
        }
    }
    return keldravost::runWindowProgram(argc, argv);
}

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

int main(int argc, char** argv) {
    // A new coil guard, started by the program when its first guard was killed: nothing else.
    if (keldravost::isCoilGuardEntry(argc, argv)) {
        keldravost::runCoilGuardEntry();
    }
    reserveStandardDescriptors();
    // A reader that goes away (keldravost wind | head) makes a failed write, which the command
    // reports, rather than a signal that ends a wind with the coils as they happen to be.
    std::signal(SIGPIPE, SIG_IGN);
    // The programs that drive the coils get their guard before any thread exists.
    const bool drives_coils = argc < 2 || std::strcmp(argv[1], "wind") == 0 || argv[1][0] == '-';
    if (drives_coils) {
        keldravost::startCoilGuard();
        // After the guard's fork, which keeps the usual mask; before any thread.
        keldravost::leaveContinueSignalToTheSteppingThread();
    }
    const int exit_code = run(argc, argv);
    keldravost::releaseCoilGuard();
    return exit_code;
}
