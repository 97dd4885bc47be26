/*
 * Drives AutoPort with an opener that makes recording ports, so the tests see which device each
 * address reaches and when it is opened. The fixture's tree decides the routing, and the opener
 * logs each attempt before it accepts or refuses. Writes and reads then land in a call list kept
 * per device. The tests depend on the difference between a write, which opens a device once and
 * does not retry a failure, and a status read, which does retry.
 */
#include "port/auto_port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace keldravost {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// What each opened device saw, by device name.
struct Devices {
    std::vector<std::string> opened;  // every open attempt, in order
    // Keyed by the full device path, as the opener receives it. Addresses and values are written
    // in decimal: 0x378 appears as 888, 0x379 as 889 and 0x278 as 632.
    std::map<std::string, std::vector<std::string>> calls;
    std::map<std::string, std::string> refuse;  // device -> error
};

// Logs calls instead of touching hardware. It keeps a reference to the shared Devices, which must
// outlive it.
class DevicePort final : public Port {
  public:
    DevicePort(Devices& devices, std::string name) : devices_(devices), name_(std::move(name)) {}
    void out32(std::int16_t address, std::int16_t value) override {
        devices_.calls[name_].push_back("out " + std::to_string(address) + "=" +
                                        std::to_string(value));
    }
    std::int16_t inp32(std::int16_t address) override {
        devices_.calls[name_].push_back("inp " + std::to_string(address));
        // Differs from the 0xFF of an unopened port, so a test can tell that a device answered.
        return 0x3F;
    }
    void emergencyZero() noexcept override { devices_.calls[name_].push_back("zero"); }

  private:
    Devices& devices_;
    std::string name_;
};

class AutoPortRouting : public testing::Test {
  protected:
    std::string device(const char* name) const { return (roots_.dev / name).string(); }

    // Declared before port_, so it is built first and destroyed last: the opener and the ports it
    // makes write into it.
    Devices devices_;
    ParportRoots roots_{std::filesystem::path(KELDRAVOST_TEST_DATA) / "parport/swapped/proc",
                        std::filesystem::path(KELDRAVOST_TEST_DATA) / "parport/swapped/dev"};
    AutoPort port_{roots_, [this](const std::string& name) -> PortOpenResult {
                       // Logged before the refusal is looked up, so failed attempts count as well.
                       devices_.opened.push_back(name);
                       if (auto refused = devices_.refuse.find(name);
                           refused != devices_.refuse.end()) {
                           return portNotOpened(refused->second);
                       }
                       return portOpened(std::make_unique<DevicePort>(devices_, name));
                   }};
};

TEST_F(AutoPortRouting, OpensNothingUntilAPortIsAddressed) {
    EXPECT_THAT(devices_.opened, IsEmpty());
    EXPECT_THAT(port_.connectionProblem(0x378), IsEmpty());
}

// In the fixture parport1 is at 0x378 and parport0 at 0x278.
TEST_F(AutoPortRouting, SendsEachLptAddressToItsDeviceAndOpensItOnce) {
    port_.out32(0x378, 5);
    port_.out32(0x378, 6);
    EXPECT_EQ(port_.inp32(0x379), 0x3F);
    port_.out32(0x278, 7);

    // Four calls but two opens: 0x379 belongs to the same device as 0x378, and the order is that
    // of first use, not of the device numbers.
    EXPECT_THAT(devices_.opened, ElementsAre(device("parport1"), device("parport0")));
    EXPECT_THAT(devices_.calls[device("parport1")],
                ElementsAre("out 888=5", "out 888=6", "inp 889"));
    EXPECT_THAT(devices_.calls[device("parport0")], ElementsAre("out 632=7"));
}

TEST_F(AutoPortRouting, AnAddressOfNoLegacyPortGoesNowhere) {
    port_.out32(0x300, 1);
    EXPECT_EQ(port_.inp32(0x301), 0xFF);
    EXPECT_THAT(devices_.opened, IsEmpty());
    EXPECT_THAT(port_.connectionProblem(0x300), testing::HasSubstr("0x300"));
}

TEST_F(AutoPortRouting, ADeviceThatCannotBeOpenedSwallowsWritesAndSaysWhy) {
    devices_.refuse[device("parport1")] = "parport1: permission denied";
    port_.out32(0x378, 5);
    port_.out32(0x378, 6);  // the loop's writes do not retry: no system call per step
    EXPECT_EQ(port_.inp32(0x379), 0xFF);
    EXPECT_EQ(port_.connectionProblem(0x378), "parport1: permission denied");
    // The port at 0x278 has not been addressed, so it has no failure to tell; problems are kept
    // apart by port.
    EXPECT_THAT(port_.connectionProblem(0x278), IsEmpty());
    // The first write makes one attempt, the second write none, and the status read the other.
    EXPECT_THAT(devices_.opened, ElementsAre(device("parport1"), device("parport1")));
}

TEST_F(AutoPortRouting, TheConnectionCheckTriesAgainOnceTheCauseIsFixed) {
    devices_.refuse[device("parport1")] = "parport1: in use";
    port_.out32(0x378, 0);
    devices_.refuse.clear();
    EXPECT_EQ(port_.inp32(0x379), 0x3F);
    EXPECT_THAT(port_.connectionProblem(0x378), IsEmpty());
    port_.out32(0x378, 9);
    // The 0 written while the device was refused is lost, not replayed: the log starts with the
    // read that opened it.
    EXPECT_THAT(devices_.calls[device("parport1")], ElementsAre("inp 889", "out 888=9"));
}

TEST_F(AutoPortRouting, EmergencyZeroReachesEveryOpenedDevice) {
    port_.out32(0x378, 1);
    port_.out32(0x278, 1);
    port_.emergencyZero();
    EXPECT_EQ(devices_.calls[device("parport1")].back(), "zero");
    EXPECT_EQ(devices_.calls[device("parport0")].back(), "zero");
    // Uses count because operator[] would add the missing entry. Zeroing must not reach a device
    // that was not addressed.
    EXPECT_EQ(devices_.calls.count(device("parport2")), 0u);
}

}  // namespace
}  // namespace keldravost
