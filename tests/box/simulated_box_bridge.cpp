// The simulated step box on a pseudo-terminal, at real-time pace: the program opens the link as
// it would a board's /dev/ttyACM0 (--port box:LINK) and winds the simulated chip.
//
//   keldravost_simulated_box_bridge LINK LOG
//
// LINK becomes a symbolic link to the terminal; LOG gets one line per pin change, "cycle coils"
// (the eight lines after it, in decimal; the pins of one step change a cycle or so apart),
// written out at once, so another process can watch the lines. The
// bridge prints "ready" when the link is there and ends on SIGTERM or SIGINT, lines as they are.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "box/simulated_box.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void onStop(int) {
    stop_requested = 1;
}

}  // namespace

int main(int argc, char** argv) {
    using keldravost::testing::SimulatedBox;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LINK LOG\n", argv[0]);
        return 2;
    }
    const std::string link = argv[1];
    std::FILE* log = std::fopen(argv[2], "w");
    if (log == nullptr) {
        std::perror(argv[2]);
        return 1;
    }

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("pseudo-terminal");
        return 1;
    }
    const char* terminal = ptsname(master);
    // Held open so that the terminal survives the program closing and opening it again.
    const int keep = open(terminal, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    tcgetattr(keep, &raw);
    cfmakeraw(&raw);
    tcsetattr(keep, TCSANOW, &raw);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    unlink(link.c_str());
    if (symlink(terminal, link.c_str()) != 0) {
        std::perror(link.c_str());
        return 1;
    }

    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    SimulatedBox box(keldravost::testing::stepBoxFirmwareElf());
    std::printf("ready\n");
    std::fflush(stdout);

    // The chip runs in step with the wall clock. If the machine falls behind (a busy computer),
    // the simulated time slips rather than racing to catch up, as a real box's time would never
    // jump ahead of the host's.
    constexpr std::uint64_t kSliceCycles = SimulatedBox::kCyclesPerSecond / 2000;  // 0.5 ms
    constexpr std::uint64_t kMaxLagCycles = SimulatedBox::kCyclesPerSecond / 50;   // 20 ms
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t slipped = 0;
    std::size_t logged = 0;
    std::vector<std::uint8_t> input(512);
    while (stop_requested == 0) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const auto target =
            static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) *
                SimulatedBox::kCyclesPerSecond / 1'000'000'000 -
            slipped;
        if (target > box.cycle() + kMaxLagCycles) {
            slipped += target - box.cycle() - kMaxLagCycles;
        }
        if (box.cycle() < target) {
            box.runUntil(std::min(target, box.cycle() + kSliceCycles));
        } else {
            pollfd watched{master, POLLIN, 0};
            poll(&watched, 1, 0);
            usleep(200);
        }
        const ssize_t got = read(master, input.data(), input.size());
        if (got > 0) {
            box.send(std::vector<std::uint8_t>(input.begin(), input.begin() + got));
        }
        const std::vector<std::uint8_t> output = box.takeReceived();
        if (!output.empty()) {
            [[maybe_unused]] const ssize_t written = write(master, output.data(), output.size());
        }
        const auto& changes = box.pinChanges();
        for (; logged < changes.size(); ++logged) {
            std::fprintf(log, "%llu %u\n", static_cast<unsigned long long>(changes[logged].cycle),
                         static_cast<unsigned>(changes[logged].coils));
        }
        std::fflush(log);
    }
    unlink(link.c_str());
    std::fclose(log);
    close(keep);
    close(master);
    return 0;
}
