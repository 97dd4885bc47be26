// The step box's link as the Windows build drives it: through a COM port (overlapped reads and
// writes, the wait for the box's words, the wake) to the real firmware on the simulated chip,
// whose pseudo-terminal Wine shows as that COM port (scripts/windows-box-test.sh sets it up and
// names the port and the chip's log of its lines in the environment). The box plays each step
// at its own time, so the lines must change in the order sent, each a tick from its time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "box_protocol.h"
#include "port/box/box_link.h"

namespace keldravost {
namespace {

using std::chrono::milliseconds;

constexpr std::uint64_t kCyclesPerMicrosecond = 16;
constexpr std::int64_t kTickCycles = BOX_TICK_US * kCyclesPerMicrosecond;

struct LineChange {
    std::uint64_t cycle = 0;
    unsigned coils = 0;
};

// The chip sets data 0-5 and data 6-7 on two ports, one cycle apart: one byte is one change.
constexpr std::uint64_t kOneByteCycles = 16;

std::vector<LineChange> readLog(const std::string& path) {
    std::vector<LineChange> changes;
    std::ifstream in(path);
    LineChange change;
    while (in >> change.cycle >> change.coils) {
        if (!changes.empty() && change.cycle - changes.back().cycle <= kOneByteCycles) {
            changes.back().coils = change.coils;
        } else {
            changes.push_back(change);
        }
    }
    return changes;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : value;
}

TEST(StepBoxOnAComPort, PlaysEveryStepInOrderEachWithinATickOfItsTime) {
    const std::string port = environment("KELDRAVOST_BOX_PORT");
    const std::string log = environment("KELDRAVOST_BOX_LOG");
    ASSERT_FALSE(port.empty() || log.empty()) << "run through scripts/windows-box-test.sh";

    // A winder turning in wave drive, then the carriage's coils: each byte differs from the one
    // before, so each is one change of the lines.
    const std::vector<std::uint8_t> pattern = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
    struct Case {
        const char* what;
        milliseconds delay;
        int steps;
    };
    const Case cases[] = {{"3 ms steps", milliseconds(3), 160},
                          {"1 ms steps", milliseconds(1), 160}};
    std::vector<std::pair<std::uint8_t, std::int64_t>> sent;  // coils, cycles after the one before
    {
        BoxLink link(port, MachineSettings{});
        ASSERT_TRUE(link.ensureConnected()) << link.problem();
        ClockTime due = link.now() + milliseconds(20);
        for (const Case& c : cases) {
            for (int i = 0; i < c.steps; ++i) {
                due += c.delay;
                const std::uint8_t coils = pattern[static_cast<std::size_t>(i) % pattern.size()];
                link.step(coils, due);
                sent.emplace_back(
                    coils, std::chrono::duration_cast<std::chrono::microseconds>(c.delay).count() *
                               static_cast<std::int64_t>(kCyclesPerMicrosecond));
            }
        }
        link.settle();
        EXPECT_TRUE(link.connected()) << link.problem();
        EXPECT_EQ(link.lateSteps(), 0U);
    }  // the link ends with the lines off

    std::vector<LineChange> changes;
    for (int waited = 0; waited < 200; ++waited) {
        changes = readLog(log);
        if (!changes.empty() && changes.back().coils == 0 && changes.size() > sent.size()) {
            break;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    // The changes after the first step's: the steps' own.
    std::size_t first = 0;
    while (first < changes.size() && changes[first].coils != sent.front().first) {
        ++first;
    }
    ASSERT_GE(changes.size(), first + sent.size() + 1) << "the box played too few steps";
    std::int64_t worst_cycles = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const LineChange& change = changes[first + i];
        ASSERT_EQ(change.coils, sent[i].first) << "step " << i;
        if (i > 0) {
            const std::int64_t took =
                static_cast<std::int64_t>(change.cycle - changes[first + i - 1].cycle);
            const std::int64_t off =
                took > sent[i].second ? took - sent[i].second : sent[i].second - took;
            worst_cycles = std::max(worst_cycles, off);
            EXPECT_LE(off, kTickCycles)
                << "step " << i << " came " << took << " cycles after the last";
        }
    }
    EXPECT_EQ(changes[first + sent.size()].coils, 0U) << "the lines did not end off";
    std::printf("worst step off its time by %lld cycles (%.2f us) over %zu steps\n",
                static_cast<long long>(worst_cycles),
                static_cast<double>(worst_cycles) / kCyclesPerMicrosecond, sent.size());
}

}  // namespace
}  // namespace keldravost
