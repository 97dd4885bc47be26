// The simulated box behind its terminal carries what the program writes as a USB link does: each
// byte reaches the chip at the moment it was written, never before and not when the simulation
// next gets round to it. The simulation runs flat out, so a loaded computer holds its thread up
// for tens of milliseconds at a time; a step frame read only then would reach the chip late,
// and the box would play a step late that the program had sent in time.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "box/pty_box.h"
#include "box_protocol.h"

namespace keldravost::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kCyclesPerMs = SimulatedBox::kCyclesPerSecond / 1000;
constexpr int kAttempts = 5;
// Longer than the terminal's reader may stand for a run to count: it sleeps a millisecond at a
// time, and a wake-up this late tells of a machine too loaded to judge the byte's moment by.
constexpr auto kReaderFreeze = 5ms;

// The terminal as the program opens it.
class ProgramSide {
  public:
    explicit ProgramSide(const std::string& terminal)
        : fd_(open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~ProgramSide() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    ProgramSide(const ProgramSide&) = delete;
    ProgramSide& operator=(const ProgramSide&) = delete;
    bool opened() const { return fd_ >= 0; }
    bool write(std::uint8_t byte) const { return ::write(fd_, &byte, 1) == 1; }

  private:
    int fd_;
};

struct Stand {
    const char* name;
    std::chrono::milliseconds before_write;  // the simulation stands this long before the write
    std::chrono::milliseconds after_write;   // and this long after it
};

std::ostream& operator<<(std::ostream& out, const Stand& s) {
    return out << s.name;
}

class PtyBoxWire : public ::testing::TestWithParam<Stand> {};

TEST_P(PtyBoxWire, AByteReachesTheChipAtTheMomentItWasWrittenHoweverLongTheSimulationStood) {
    const Stand& stand = GetParam();
    std::vector<std::string> not_at_pace;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        PtyBox box(stepBoxFirmwareElf());
        ProgramSide program(box.terminal());
        ASSERT_TRUE(program.opened()) << box.terminal();
        std::this_thread::sleep_for(20ms);  // the chip boots and sets up its UART
        std::uint64_t written_from = 0;
        std::uint64_t written_until = 0;
        bool written = false;
        box.whileSimulationStands([&] {
            std::this_thread::sleep_for(stand.before_write);
            written_from = box.cycleNow();
            written = program.write(BOX_KEEP_ALIVE);
            written_until = box.cycleNow();
            std::this_thread::sleep_for(stand.after_write);
        });
        ASSERT_TRUE(written);
        const auto until = std::chrono::steady_clock::now() + 2s;
        while (box.delivered().empty() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
        }
        const std::vector<SimulatedBox::Received> delivered = box.delivered();
        ASSERT_EQ(delivered.size(), 1u) << "the chip got " << delivered.size() << " bytes";
        EXPECT_EQ(delivered.front().byte, BOX_KEEP_ALIVE);
        if (box.worstReadGap() >= kReaderFreeze) {
            not_at_pace.push_back("the terminal's reader stood " +
                                  std::to_string(box.worstReadGap().count()) + " us");
            continue;
        }
        const std::uint64_t reached = delivered.front().cycle;
        // Never before the program wrote it, and after it no later than the reader's look.
        EXPECT_GE(reached, written_from);
        const auto look =
            static_cast<std::uint64_t>(box.worstReadGap().count()) * kCyclesPerMs / 1000;
        EXPECT_LE(reached, written_until + look)
            << "the byte reached the chip " << (reached - written_until) / kCyclesPerMs
            << " ms after it was written (the simulation stood "
            << (stand.before_write + stand.after_write).count() << " ms)";
        return;
    }
    std::string why;
    for (const std::string& text : not_at_pace) {
        why += "\n  " + text;
    }
    FAIL() << "never ran at pace in " << kAttempts << " attempts:" << why;
}

// Written early in the stand and late in it, both within the 20 ms the simulation may fall
// behind and catch up (beyond it the chip's time slips, and the chip has lost that time).
INSTANTIATE_TEST_SUITE_P(EarlyAndLateInTheStand, PtyBoxWire,
                         ::testing::Values(Stand{"EarlyInTheStand", 2ms, 14ms},
                                           Stand{"LateInTheStand", 14ms, 2ms}),
                         [](const ::testing::TestParamInfo<Stand>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
}  // namespace keldravost::testing
