// The signal table's step box rows (tests/app/signalled_programs.cpp): the programs signalled
// mid-wind on the simulated box, and what switched the box's lines off afterwards, in the box's
// own words. The box runs the firmware with a 2 s watchdog, so a line switched off by an all-off
// byte (the program's close, its crash handler, its coil guard) is told apart from one the
// watchdog caught by the reason the box gives, not by how soon it happened.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/program_children.h"
#include "app/signalled_programs.h"
#include "box/box_frames.h"
#include "box/pty_box.h"

namespace keldravost::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kCyclesPerMs = SimulatedBox::kCyclesPerSecond / 1000;

template <typename Done>
bool waitUntil(Done done, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The box has nothing more coming and has acted on all it got: its lines are off and either the
// last byte it was sent is the all-off, or it has been left alone for longer than its watchdog
// allows (so the watchdog has had its turn). Box time, however slowly the simulation runs.
bool settled(const PtyBox& box) {
    const auto delivered = box.delivered();
    if (box.coils() != 0 || delivered.empty()) {
        return false;
    }
    const std::uint64_t quiet_cycles = (patientStepBoxWatchdogMs() + 50) * kCyclesPerMs;
    return delivered.back().byte == BOX_ALL_OFF ||
           box.cycle() > delivered.back().cycle + quiet_cycles;
}

// What the box says about why its lines went off, asked as a host would: a status question,
// answered with the reason; a box its watchdog switched off says so first, with the silence.
struct OffReport {
    std::uint8_t reason = 0;
    std::optional<std::uint64_t> watchdog_silence_ms;
};

std::optional<OffReport> askWhyOff(PtyBox& box) {
    const std::size_t already = box.sent().size();
    box.sendFromHost(frame(BOX_STATUS));
    std::vector<BoxMessage> messages;
    const bool answered = waitUntil([&] {
        const std::vector<std::uint8_t> sent = box.sent();
        messages =
            MessageReader().read({sent.begin() + static_cast<std::ptrdiff_t>(already), sent.end()});
        return !messages.empty() && messages.back().type == BOX_STATUS_REPLY;
    });
    if (!answered) {
        return std::nullopt;
    }
    OffReport report;
    report.reason = messages.back().values[1];
    for (const BoxMessage& message : messages) {
        if (message.type == BOX_LINES_OFF) {
            report.watchdog_silence_ms = box_unpack12(&message.values[1]);
        }
    }
    return report;
}

class SignalledProgramOnTheStepBox : public ::testing::TestWithParam<ProgramSignalCase> {
  protected:
    void TearDown() override {
        children_.killAll();
        if (!window_home_.empty()) {
            std::filesystem::remove_all(window_home_);
        }
    }

    ProgramChildren children_;
    std::string window_home_ = makeWindowHome();
};

TEST_P(SignalledProgramOnTheStepBox, LeavesTheBoxsLinesOff) {
    const ProgramSignalCase& c = GetParam();
    pid_t child = -1;
    // A powered machine on the status line, so that the window's connection check passes.
    PtyBox box(patientStepBoxFirmwareElf(), false, [&](const std::string& terminal) {
        child = startSignalledProgram(c.program, "box:" + terminal, window_home_);
    });
    ASSERT_GT(child, 0);
    children_.adopt(child);
    ASSERT_TRUE(waitUntil([&] { return box.steps().size() > 40; })) << "never wound";
    ASSERT_NE(box.coils(), 0);

    if (c.guard_killed_too) {
        const std::vector<pid_t> guards = coilGuardsOf(child);
        ASSERT_FALSE(guards.empty()) << "the program has no coil guard";
        // All go at once, as in a kill of the whole tree: the program, stopped first, cannot
        // start a new guard in between.
        kill(child, SIGSTOP);
        for (const pid_t guard : guards) {
            kill(guard, SIGKILL);
        }
    }
    if (c.guard_replaced_first) {
        ASSERT_GT(killTheGuardAndAwaitItsSuccessor(child), 0) << "no new coil guard";
    }
    signalAsTheCaseSays(c, child);
    const std::optional<int> status = children_.waitFor(child, 30s);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    expectEndedAsTheCaseSays(c, *status);

    ASSERT_TRUE(waitUntil([&] { return settled(box); })) << "the lines stay on";
    EXPECT_EQ(box.coils(), 0);
    const std::optional<OffReport> off = askWhyOff(box);
    ASSERT_TRUE(off.has_value()) << "the box does not answer";
    if (c.guard_killed_too) {
        // Nobody is left to send the all-off: the box's own watchdog, within its limit.
        EXPECT_EQ(int{off->reason}, BOX_OFF_WATCHDOG);
        ASSERT_TRUE(off->watchdog_silence_ms.has_value());
        EXPECT_LE(*off->watchdog_silence_ms, patientStepBoxWatchdogMs() + 50);
    } else {
        // The program's close, its crash handler or its guard sent the all-off byte; the
        // watchdog had nothing to do.
        EXPECT_EQ(int{off->reason}, BOX_OFF_ALL_OFF)
            << "the lines went off by reason " << int{off->reason}
            << (off->reason == BOX_OFF_WATCHDOG ? " (the box's watchdog)" : "");
        EXPECT_FALSE(off->watchdog_silence_ms.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalledProgramOnTheStepBox,
    ::testing::ValuesIn(programSignalCases(ProgramSignalCase::Machine::StepBox)),
    programSignalCaseName);

}  // namespace
}  // namespace keldravost::testing
