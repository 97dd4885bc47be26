// The connection check the window and the probe share: the coils go off first, then the status
// register decides, and a port that could not be opened is told as such, not as a power fault.
#include "port/connection_check.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "port/box/box_port.h"
#include "port/deferred_port.h"
#include "port/no_machine_port.h"
#include "port/port_back_ends.h"
#include "port/simulated_machine.h"
#include "port/tracing_port.h"
#include "time/clock.h"

namespace keldravost {
namespace {

constexpr std::int16_t kBase = 0x378;

TEST(ConnectionCheck, TellsWhatAnswersOnThePort) {
    struct Case {
        const char* what;
        std::unique_ptr<Port> port;
        ConnectionVerdict::Kind kind;
        std::uint8_t status;
        const char* problem;
    };
    Case cases[] = {
        {"powered machine", std::make_unique<SimulatedMachine>(true), ConnectionVerdict::Kind::Good,
         SimulatedMachine::kStatusPowered, ""},
        {"unpowered machine", std::make_unique<SimulatedMachine>(false),
         ConnectionVerdict::Kind::NoMachine, SimulatedMachine::kStatusUnpowered, ""},
        {"port to nothing", std::make_unique<NoMachinePort>(), ConnectionVerdict::Kind::NoMachine,
         kNoPortStatus, ""},
        {"port that did not open",
         std::make_unique<DeferredPort>([] { return portNotOpened("/dev/parport3: missing"); }),
         ConnectionVerdict::Kind::NoPort, kNoPortStatus, "/dev/parport3: missing"},
    };
    for (Case& c : cases) {
        const ConnectionVerdict verdict = checkConnection(*c.port, kBase);
        EXPECT_EQ(verdict.kind, c.kind) << c.what;
        EXPECT_EQ(verdict.status, c.status) << c.what;
        EXPECT_EQ(verdict.problem, c.problem) << c.what;
    }
}

// The operator is told a step box that cannot be used as a step box, whatever port the program
// lays around it: the trace, or a port opened on first use.
TEST(ConnectionCheck, KnowsAStepBoxThroughThePortsAroundIt) {
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) /
                                         ("connection_check_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string missing = (folder / "ttyUSB9").string();
    VirtualClock clock;
    std::vector<std::unique_ptr<Port>> traced_ports;  // outlive the traces laid around them
    auto traced = [&](std::unique_ptr<Port> inner) {
        traced_ports.push_back(std::move(inner));
        TraceOpenResult opened =
            TracingPort::open((folder / "trace").string(), *traced_ports.back(), clock);
        EXPECT_EQ(opened.error, "");
        return std::unique_ptr<Port>(std::move(opened.port));
    };
    struct Case {
        const char* what;
        std::unique_ptr<Port> port;
        PortKind kind;
    };
    Case cases[] = {
        {"box", std::make_unique<BoxPort>(missing), PortKind::StepBox},
        {"traced box", traced(std::make_unique<BoxPort>(missing)), PortKind::StepBox},
        {"box opened on first use",
         std::make_unique<DeferredPort>([&] { return openPort("box:" + missing); }),
         PortKind::StepBox},
        {"parallel port that did not open",
         std::make_unique<DeferredPort>([] { return portNotOpened("/dev/parport3: missing"); }),
         PortKind::ParallelPort},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ConnectionVerdict verdict = checkConnection(*c.port, kBase);
        EXPECT_EQ(verdict.kind, ConnectionVerdict::Kind::NoPort);
        EXPECT_EQ(verdict.port_kind, c.kind);
        if (c.kind == PortKind::StepBox) {
            EXPECT_EQ(verdict.problem.rfind("no such device " + missing + ": ", 0), 0u)
                << verdict.problem;
        }
        c.port.reset();
    }
    std::filesystem::remove_all(folder);
}

TEST(ConnectionCheck, SwitchesTheCoilsOffBeforeItReads) {
    SimulatedMachine machine(true);
    machine.out32(kBase, 0x99);
    checkConnection(machine, kBase);
    EXPECT_EQ(machine.dataRegister(), 0);
}

}  // namespace
}  // namespace keldravost
