// A wind that ends by a signal keeps its trace: a crash, or a second shut-down signal that
// ends the program at once, writes out what the trace recorder had buffered.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/signal_safety.h"
#include "port/simulated_machine.h"
#include "port/tracing_port.h"
#include "time/clock.h"

namespace keldravost {
namespace {

struct SignalCase {
    const char* name;
    int signal_number;
    bool second_shutdown;  // the signal twice, as a shut-down request, else once, as a crash
};

class TraceOnSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(TraceOnSignal, KeepsEveryWriteBeforeTheSignal) {
    const SignalCase& c = GetParam();
    const std::string base =
        testing::TempDir() + "trace_on_signal_" + c.name + "_" + std::to_string(::getpid());
    constexpr int kWrites = 100;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        VirtualClock clock;
        SimulatedMachine machine;
        TraceOpenResult opened = TracingPort::open(base, machine, clock);
        if (!opened.port) {
            ::_exit(3);
        }
        // Coils on all the time and well under a second: nothing reaches the disk by itself.
        for (int write = 1; write <= kWrites; ++write) {
            opened.port->out32(0x378, static_cast<std::int16_t>(write));
            clock.sleepUntil(clock.now() + std::chrono::milliseconds(1));
        }
        if (c.second_shutdown) {
            installShutdownSignals();
            std::raise(c.signal_number);
        } else {
            installCrashHandlers();
        }
        std::raise(c.signal_number);
        ::_exit(4);  // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.signal_number);

    std::ifstream in(base + ".csv");
    std::string line;
    ASSERT_TRUE(std::getline(in, line)) << "the trace is empty";
    EXPECT_EQ(line, "time_us,data");
    for (int write = 1; write <= kWrites; ++write) {
        ASSERT_TRUE(std::getline(in, line)) << "missing write " << write;
        EXPECT_EQ(line, std::to_string((write - 1) * 1000) + "," + std::to_string(write));
    }
    std::stringstream dump;
    dump << std::ifstream(base + ".vcd").rdbuf();
    EXPECT_NE(dump.str().find("b01100100 !"), std::string::npos) << "the dump lost its last write";
    std::filesystem::remove(base + ".csv");
    std::filesystem::remove(base + ".vcd");
}

INSTANTIATE_TEST_SUITE_P(Signals, TraceOnSignal,
                         testing::Values(SignalCase{"segv", SIGSEGV, false},
                                         SignalCase{"abort", SIGABRT, false},
                                         SignalCase{"bus", SIGBUS, false},
                                         SignalCase{"second_term", SIGTERM, true},
                                         SignalCase{"second_int", SIGINT, true}),
                         [](const testing::TestParamInfo<SignalCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace keldravost
