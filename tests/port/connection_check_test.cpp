// The connection check the window and the probe share: the coils go off first, then the status
// register decides, and a port that could not be opened is told as such, not as a power fault.
#include "port/connection_check.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "port/deferred_port.h"
#include "port/null_port.h"
#include "port/simulated_machine.h"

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
        {"port to nothing", std::make_unique<NullPort>(), ConnectionVerdict::Kind::NoMachine,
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

TEST(ConnectionCheck, SwitchesTheCoilsOffBeforeItReads) {
    SimulatedMachine machine(true);
    machine.out32(kBase, 0x99);
    checkConnection(machine, kBase);
    EXPECT_EQ(machine.dataRegister(), 0);
}

}  // namespace
}  // namespace keldravost
