// The simulated step box on a pseudo-terminal, at real-time pace: the program opens the link as
// it would a board's /dev/ttyACM0 (--port box:LINK) and winds the simulated chip. The chip runs
// the very firmware a board is flashed with (step_box.elf, built beside step_box.hex), so what
// a user sees here is what the board would do.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "box/pty_box.h"

namespace {

// Written by the signal handler and polled by main's loop. volatile makes the loop read it afresh
// on each pass, and sig_atomic_t makes the store indivisible.
volatile std::sig_atomic_t stop_requested = 0;

void onStop(int) {
    stop_requested = 1;
}

void printHelp(const char* program) {
    std::printf(
        "Usage: %s [--powered] [--patient] LINK LOG\n"
        "\n"
        "A simulated USB step box for trying keldravost without a board. An ATmega328P is\n"
        "simulated at the pace of the real chip (its time follows this computer's clock, bytes\n"
        "cross the link at 115200 baud) and runs the step box firmware built by this project:\n"
        "  %s\n"
        "\n"
        "LINK  becomes a symbolic link to the box's pseudo-terminal; wind with\n"
        "        keldravost wind --port box:LINK ...   or   keldravost --port box:LINK\n"
        "LOG   gets one line per change of the eight data lines, \"cycle coils\": the chip's\n"
        "      cycle count (16 per microsecond) and the lines after the change, in decimal.\n"
        "\n"
        "  --powered  a powered machine holds the status line low, so the connection check\n"
        "             passes; without it the box reads as one with no machine attached\n"
        "  --patient  the firmware built with a 2 s host watchdog instead of 200 ms, for a\n"
        "             computer too loaded to keep up with the real one's\n"
        "  --help     this text\n"
        "\n"
        "It prints \"ready\" when LINK is there, and ends on SIGINT or SIGTERM (Ctrl+C).\n",
        program, keldravost::testing::stepBoxFirmwareElf().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    bool powered = false;
    bool patient = false;
    std::vector<std::string> paths;
    // Arguments are judged left to right, so an unknown option before --help still ends with 2.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printHelp(argv[0]);
            return 0;
        }
        if (arg == "--powered") {
            powered = true;
        } else if (arg == "--patient") {
            patient = true;
        } else if (arg.starts_with("-")) {
            std::fprintf(stderr, "%s: unknown option %s (see --help)\n", argv[0], arg.c_str());
            return 2;
        } else {
            paths.push_back(arg);
        }
    }
    // Misuse exits with 2, a failing system call below with 1.
    if (paths.size() != 2) {
        std::fprintf(stderr, "usage: %s [--powered] [--patient] LINK LOG (see --help)\n", argv[0]);
        return 2;
    }
    const std::string& link = paths[0];
    const char* log_path = paths[1].c_str();
    // Opened before the box is built, so a bad path ends the program early. "w" empties an
    // existing log.
    std::FILE* log = std::fopen(log_path, "w");
    if (log == nullptr) {
        std::perror(log_path);
        return 1;
    }
    struct sigaction action {};
    // Installed before the box and LINK exist: a signal during start-up is remembered, and the
    // loop is then skipped straight to the clean-up.
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    keldravost::testing::PtyBox box(patient ? keldravost::testing::patientStepBoxFirmwareElf()
                                            : keldravost::testing::stepBoxFirmwareElf());
    box.setStatusLine(!powered);
    // symlink() fails on a name that exists, such as a link left by a killed run. If there is
    // none, unlink fails and nothing is lost.
    unlink(link.c_str());
    if (symlink(box.terminal().c_str(), link.c_str()) != 0) {
        std::perror(link.c_str());
        return 1;
    }
    // Printed only once LINK exists, so a waiting script may open it at once. Without the flush
    // the word would sit in the buffer when stdout is a pipe.
    std::printf("ready\n");
    std::fflush(stdout);
    // Index of the first change not yet written: at 3 with five changes, the loop writes entries 3
    // and 4 and leaves 5.
    std::size_t logged = 0;
    while (stop_requested == 0) {
        usleep(1000);
        const auto changes = box.pinChanges();
        for (; logged < changes.size(); ++logged) {
            // Coils 0x11 at 1 ms of chip time give "16000 17".
            std::fprintf(log, "%llu %u\n", static_cast<unsigned long long>(changes[logged].cycle),
                         static_cast<unsigned>(changes[logged].coils));
        }
        // Lets a reader follow the log while the wind runs.
        std::fflush(log);
    }
    // The box lives until main returns, so LINK goes first.
    unlink(link.c_str());
    std::fclose(log);
    return 0;
}
