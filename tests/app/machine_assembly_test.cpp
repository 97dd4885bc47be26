#include "app/machine_assembly.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "port/legacy_ports.h"
#include "port/port_back_ends.h"
#include "port/simulated_machine.h"
#include "port/tracing_port.h"
#include "time/clock.h"
#include "time/real_clock.h"

namespace keldravost {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;

const PortOpener kOpenByTheTable = [](std::string_view choice) { return openPort(choice); };

// Which clock times the steps, and what the front end is told, for each kind of port: the
// window and wind both rely on this.
TEST(MachineAssembly, TimesTheStepsByThePortsOwnClockElseTheRealOne) {
    struct Case {
        const char* port_choice;
        bool box_clock;  // the step box's own clock times the steps
        const char* note;
    };
    const Case cases[] = {
        {"sim", false, "SIMULATED MACHINE"},
        // The box connects at its first use, so a device that is not there still opens.
        {"box:/dev/ttyACM97", true, "STEP BOX /dev/ttyACM97"},
    };
    for (const Case& c : cases) {
        MachineAssembly machine({});
        ASSERT_THAT(machine.openPort(c.port_choice, kOpenByTheTable, SlowPortOpening::Now),
                    IsEmpty())
            << c.port_choice;
        if (c.box_clock) {
            EXPECT_EQ(&machine.stepClock(), machine.opened().clock) << c.port_choice;
        } else {
            EXPECT_NE(dynamic_cast<RealClock*>(&machine.stepClock()), nullptr) << c.port_choice;
        }
        EXPECT_EQ(machine.opened().operator_note, c.note) << c.port_choice;
        EXPECT_EQ(&machine.port(), &machine.backEnd()) << "untraced: " << c.port_choice;
    }
}

// A parallel port may take seconds to claim: the window leaves it to the first write, on the
// thread that steps, where a failure shows in the connection check instead.
TEST(MachineAssembly, ASlowPortOpensNowOrAtItsFirstWrite) {
    MachineAssembly now({});
    EXPECT_THAT(now.openPort("/dev/parport97", kOpenByTheTable, SlowPortOpening::Now),
                HasSubstr("/dev/parport97"));

    MachineAssembly later({});
    ASSERT_THAT(later.openPort("/dev/parport97", kOpenByTheTable, SlowPortOpening::AtFirstUse),
                IsEmpty());
    later.port().out32(0x378, 0);
    EXPECT_THAT(later.port().connectionProblem(0x378), HasSubstr("/dev/parport97"));
}

TEST(MachineAssembly, GoesOnWithoutAPortWhenNoneOpens) {
    MachineAssembly machine({});
    ASSERT_THAT(machine.openPort("nowhere", kOpenByTheTable, SlowPortOpening::Now),
                HasSubstr("unknown port"));
    machine.goOnWithoutAPort();
    EXPECT_EQ(machine.opened().operator_note, "NO PORT CONNECTED");
    EXPECT_NE(dynamic_cast<RealClock*>(&machine.stepClock()), nullptr);
    // Writes go nowhere, and the connection check reads no machine.
    machine.port().out32(0x378, 0x11);
    EXPECT_EQ(machine.port().inp32(0x379), kNoPortStatus);
    EXPECT_FALSE(machine.port().turnsMotors());
}

TEST(MachineAssembly, ARehearsalIsTheSimulatedMachineInVirtualTime) {
    MachineAssembly machine({});
    machine.rehearse();
    ASSERT_NE(machine.opened().simulated, nullptr);
    EXPECT_EQ(machine.opened().simulated, &machine.backEnd());
    const ClockTime start = machine.stepClock().now();
    EXPECT_TRUE(machine.stepClock().sleepUntil(start + std::chrono::hours(1)));
    EXPECT_EQ(machine.stepClock().now(), start + std::chrono::hours(1)) << "slept for real";
}

// The trace lies around the port the loop writes to, and is never the file the port writes.
TEST(MachineAssembly, TracesThePortButNeverIntoTheRegisterFile) {
    const std::string folder = testing::TempDir() + "machine_assembly_trace";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    {
        MachineAssembly machine({});
        ASSERT_THAT(machine.openPort("file:" + folder + "/coils.csv", kOpenByTheTable,
                                     SlowPortOpening::Now),
                    IsEmpty());
        EXPECT_THAT(machine.trace(folder + "/coils", kDefaultTraceLimitBytes),
                    HasSubstr("never the register file"));
        EXPECT_EQ(machine.tracer(), nullptr);
        EXPECT_EQ(&machine.port(), &machine.backEnd());
    }
    {
        MachineAssembly machine({});
        ASSERT_THAT(machine.openPort("sim", kOpenByTheTable, SlowPortOpening::Now), IsEmpty());
        ASSERT_THAT(machine.trace(folder + "/sim", kDefaultTraceLimitBytes), IsEmpty());
        ASSERT_NE(machine.tracer(), nullptr);
        EXPECT_EQ(&machine.port(), static_cast<Port*>(machine.tracer()));
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace keldravost
