/*
 * Checks what each form of port choice opens: the simulated machine, the automatic choice, a
 * device path, a register file, or a refusal. A success has an empty error and a port in opened; a
 * refusal has no port and a message that the tests match in part. The automatic cases pass a
 * folder tree from the test data to openPortOn, so they do not depend on the parallel ports of the
 * computer running them. The device and file cases use openPort and real paths.
 */
#include "port/port_factory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "port/parport_discovery.h"
#include "port/simulated_machine.h"

namespace keldravost {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::IsEmpty;

// Stands in for the kernel's proc and dev folders: "none" becomes the proc and dev folders under
// parport/none in the test data.
ParportRoots fixture(const std::string& name) {
    const auto root = std::filesystem::path(KELDRAVOST_TEST_DATA) / "parport" / name;
    return {root / "proc", root / "dev"};
}

struct SimulatedCase {
    const char* port_choice;
    // The expected result of status & 0x40, so it is 0 or 0x40 and not 0 or 1.
    std::int16_t status_bit6;
};

class SimulatedSpecs : public testing::TestWithParam<SimulatedCase> {};

TEST_P(SimulatedSpecs, OpenTheSimulatedMachine) {
    auto result = openPort(GetParam().port_choice);
    ASSERT_THAT(result.error, IsEmpty());
    ASSERT_NE(result.opened.simulated, nullptr);
    // The simulated pointer is a second view of the object that port owns, so it must not be used
    // once port is gone.
    EXPECT_EQ(result.opened.simulated, result.opened.port.get());
    EXPECT_THAT(result.opened.description, HasSubstr("SIMULATED MACHINE"));
    EXPECT_EQ(result.opened.port->inp32(0x379) & 0x40, GetParam().status_bit6);
}

INSTANTIATE_TEST_SUITE_P(Specs, SimulatedSpecs,
                         testing::Values(SimulatedCase{"sim", 0},
                                         SimulatedCase{"sim:unpowered", 0x40}));

TEST(AutoPortSpec, IsTheSimulatedMachineOnAComputerWithoutParallelPorts) {
    // An empty choice has to behave just like "auto".
    for (const char* port_choice : {"auto", ""}) {
        auto result = openPortOn(port_choice, fixture("none"));
        ASSERT_THAT(result.error, IsEmpty());
        EXPECT_NE(result.opened.simulated, nullptr);
        EXPECT_THAT(result.opened.description,
                    AllOf(HasSubstr("SIMULATED MACHINE"), HasSubstr("no parallel port")));
    }
}

TEST(AutoPortSpec, IsTheRealPortRouterWhenTheKernelKnowsAPort) {
    // Even when its device node is missing: the port is there, and the operator is told how to
    // reach it rather than silently given a simulation.
    for (const char* tree : {"swapped", "modules_missing"}) {
        auto result = openPortOn("auto", fixture(tree));
        ASSERT_THAT(result.error, IsEmpty());
        EXPECT_EQ(result.opened.simulated, nullptr);
        ASSERT_TRUE(result.opened.port);
    }
}

TEST(AutoPortSpec, AMissingNodeReachesTheOperatorAsTheConnectionProblem) {
    auto result = openPortOn("auto", fixture("modules_missing"));
    // The port is addressed before it is asked for its problem, because one that opens on first
    // use has nothing to tell earlier. The 0xFF read next has bit 6 set, as an unpowered machine's
    // status has.
    result.opened.port->out32(0x378, 0);
    EXPECT_EQ(result.opened.port->inp32(0x379), 0xFF);
    EXPECT_THAT(result.opened.port->connectionProblem(0x378),
                AllOf(HasSubstr("parport0"), HasSubstr("sudo modprobe parport_pc ppdev")));
}

TEST(DeviceSpec, ADeviceThatIsNotAParallelPortIsRefusedWithItsName) {
    // /dev/zero exists and can be opened, so the refusal has to come from a check of what the
    // device is.
    const auto result = openPort("/dev/zero");
    EXPECT_FALSE(result.opened.port);
    EXPECT_THAT(result.error, AllOf(HasSubstr("/dev/zero"), HasSubstr("not a parallel port")));
}

TEST(DeviceSpec, AMissingDeviceIsRefusedWithItsName) {
    const auto result = openPort("/dev/parport7");
    EXPECT_FALSE(result.opened.port);
    EXPECT_THAT(result.error, HasSubstr("/dev/parport7: no such parallel port"));
}

TEST(FileSpec, OpensARegisterFileWhoseFirstByteIsTheDataRegister) {
    const std::string path = testing::TempDir() + "port_factory_register_file";
    // Removes what an earlier run may have left, so the byte read below comes from this run.
    unlink(path.c_str());
    {
        // The result lives only in this block: the port is destroyed before the file is read, so
        // the test sees what remains after closing.
        auto result = openPort("file:" + path);
        ASSERT_THAT(result.error, IsEmpty());
        EXPECT_EQ(result.opened.simulated, nullptr);
        EXPECT_THAT(result.opened.description, HasSubstr(path));
        result.opened.port->out32(0x378, 0x5A);
    }
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Stops before bytes[0] if the file is empty. The length beyond the first byte is left open.
    ASSERT_GE(bytes.size(), 1u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x5A);
    unlink(path.c_str());
}

struct BadSpecCase {
    const char* port_choice;
    const char* says;
};

class BadSpecs : public testing::TestWithParam<BadSpecCase> {};

TEST_P(BadSpecs, AreRefusedWithWhatWouldBeRight) {
    const auto result = openPort(GetParam().port_choice);
    EXPECT_FALSE(result.opened.port);
    EXPECT_THAT(result.error, HasSubstr(GetParam().says));
}

// "simulated" begins with "sim" and is still refused, so words must match whole; "AUTO" shows that
// case counts. "file:" is recognised, but its empty path gets a message of its own.
INSTANTIATE_TEST_SUITE_P(
    Specs, BadSpecs,
    testing::Values(BadSpecCase{"lpt1", "use auto, sim, sim:unpowered, file:PATH"},
                    BadSpecCase{"simulated", "unknown port \"simulated\""},
                    BadSpecCase{"AUTO", "unknown port"}, BadSpecCase{"file:", "needs a path"}));

}  // namespace
}  // namespace keldravost
