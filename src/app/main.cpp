#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "app/coil_guard.h"
#include "app/command_line.h"
#include "app/command_words.h"
#include "app/signal_safety.h"
#include "app/subcommands.h"

namespace {

int run(int argc, char** argv, const keldravost::CommandWords& words) {
    if (words.command != nullptr) {
        return words.command->run(words.command_args);
    }
    if (!words.refusal.empty()) {
        std::cerr << "keldravost: " << words.refusal << '\n';
        return keldravost::kExitUsage;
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
    const keldravost::CommandWords words =
        keldravost::findCommandWords(std::vector<std::string>(argv + 1, argv + argc));
    const bool drives_coils =
        words.refusal.empty() &&
        (words.command == nullptr || words.command->run == keldravost::runWindCommand);
    if (drives_coils) {
        keldravost::startCoilGuard();
        // After the guard's fork, which keeps the usual mask; before any thread.
        keldravost::leaveContinueSignalToTheSteppingThread();
    }
    const int exit_code = run(argc, argv, words);
    keldravost::releaseCoilGuard();
    return exit_code;
}
