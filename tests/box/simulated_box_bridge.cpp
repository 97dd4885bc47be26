// The simulated step box on a pseudo-terminal, at real-time pace: the program opens the link as
// it would a board's /dev/ttyACM0 (--port box:LINK) and winds the simulated chip.
//
//   keldravost_simulated_box_bridge [--powered] LINK LOG
//
// LINK becomes a symbolic link to the terminal; LOG gets one line per pin change, "cycle coils"
// (the eight lines after it, in decimal; the pins of one step change a cycle or so apart),
// written out at once, so another process can watch the lines. The
// bridge prints "ready" when the link is there and ends on SIGTERM or SIGINT, lines as they are.
// With --powered a powered machine holds the status line low, so the connection check passes
// and the window winds; without it the box reads as one with no machine attached.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "box/pty_box.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void onStop(int) {
    stop_requested = 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool powered = argc == 4 && std::string(argv[1]) == "--powered";
    if (argc != 3 && !powered) {
        std::fprintf(stderr, "usage: %s [--powered] LINK LOG\n", argv[0]);
        return 2;
    }
    const std::string link = argv[powered ? 2 : 1];
    const char* log_path = argv[powered ? 3 : 2];
    std::FILE* log = std::fopen(log_path, "w");
    if (log == nullptr) {
        std::perror(log_path);
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    keldravost::testing::PtyBox box;
    box.setStatusLine(!powered);
    unlink(link.c_str());
    if (symlink(box.terminal().c_str(), link.c_str()) != 0) {
        std::perror(link.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::size_t logged = 0;
    while (stop_requested == 0) {
        usleep(1000);
        const auto changes = box.pinChanges();
        for (; logged < changes.size(); ++logged) {
            std::fprintf(log, "%llu %u\n", static_cast<unsigned long long>(changes[logged].cycle),
                         static_cast<unsigned>(changes[logged].coils));
        }
        std::fflush(log);
    }
    unlink(link.c_str());
    std::fclose(log);
    return 0;
}
