/*
 * Checks how parallel ports are found and matched to LPT numbers, using small proc and dev trees
 * from the test data. A base address is parsed from text, listParports combines those addresses
 * with the device nodes present, and deviceForLpt picks a device from that list. A matching
 * address wins over the port's index, and the reason is kept so that describeChoice can put it
 * into words.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "port/parport_discovery.h"

namespace keldravost {
namespace {

using testing::HasSubstr;

ParportRoots fixture(const std::string& name) {
    const std::filesystem::path root =
        std::filesystem::path(KELDRAVOST_TEST_DATA) / "parport" / name;
    return {root / "proc", root / "dev"};
}

struct BaseAddressCase {
    const char* text;
    // Empty when the text gives no usable address, which is different from an address of 0.
    std::optional<std::int32_t> base;
};

class BaseAddressFile : public testing::TestWithParam<BaseAddressCase> {};

TEST_P(BaseAddressFile, GivesTheFirstDecimalNumber) {
    EXPECT_EQ(parseBaseAddress(GetParam().text), GetParam().base);
}

// Reading stops at the first character that is not a digit: "888\t1912" gives 888, and "0x378"
// gives 0 because the x ends the number. A negative number, or one too large for 16 bits such as
// 70000, gives no address.
INSTANTIATE_TEST_SUITE_P(
    Texts, BaseAddressFile,
    testing::Values(BaseAddressCase{"888\t1912\n", 888}, BaseAddressCase{"956\n", 956},
                    BaseAddressCase{"  632 1656", 632}, BaseAddressCase{"", std::nullopt},
                    BaseAddressCase{"0x378\n", 0},  // the kernel writes decimal
                    BaseAddressCase{"none\n", std::nullopt}, BaseAddressCase{"-1\n", std::nullopt},
                    BaseAddressCase{"70000\n", std::nullopt}));

TEST(ParportList, ReadsNumbersBasesAndNodesAndSkipsTheDefaultEntry) {
    const auto ports = listParports(fixture("swapped"));
    // Stops here on a wrong count, since the lines below index the list. They also fix its order,
    // by port number and not by address.
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].number, 0);
    EXPECT_EQ(ports[0].base_address, 0x278);
    EXPECT_TRUE(ports[0].device_exists);
    EXPECT_EQ(ports[1].number, 1);
    EXPECT_EQ(ports[1].base_address, 0x378);
}

TEST(ParportList, KnowsAPortWhoseDeviceNodeIsMissing) {
    const auto ports = listParports(fixture("modules_missing"));
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].base_address, 0x378);
    EXPECT_FALSE(ports[0].device_exists);
}

TEST(ParportList, IsEmptyOnAComputerWithoutParallelPorts) {
    EXPECT_TRUE(listParports(fixture("none")).empty());
    // Folders that do not exist give an empty list too, not an exception.
    EXPECT_TRUE(listParports({"/nonexistent/proc", "/nonexistent/dev"}).empty());
}

struct MappingCase {
    const char* tree;
    int lpt_number;
    const char* device;
    LptDevice::Reason reason;
    // Whether the node is present; a device can be chosen and named without it.
    bool exists;
};

class LptMapping : public testing::TestWithParam<MappingCase> {};

TEST_P(LptMapping, PrefersTheBaseAddressAndFallsBackToTheIndex) {
    const auto& c = GetParam();
    const auto roots = fixture(c.tree);
    // LPT numbers start at 1 and the table at 0, so LPT3 is kLegacyPorts[2].
    const auto choice = deviceForLpt(kLegacyPorts[static_cast<std::size_t>(c.lpt_number - 1)],
                                     listParports(roots), roots);
    EXPECT_EQ(choice.device, roots.dev / c.device);
    EXPECT_EQ(choice.reason, c.reason);
    EXPECT_EQ(choice.device_exists, c.exists);
}

using Reason = LptDevice::Reason;
// In "swapped" no port has LPT2's address, so the index decides: 2 - 1 gives parport1, although
// LPT1 already matched it by address. Without proc, LPT3 becomes parport2 even though its node is
// missing. In "modules_missing" the address still matches without a node.
INSTANTIATE_TEST_SUITE_P(
    Trees, LptMapping,
    testing::Values(
        // parport0 sits at 0x278 and parport1 at 0x378: LPT1 and LPT3 follow the addresses.
        MappingCase{"swapped", 1, "parport1", Reason::BaseAddressMatch, true},
        MappingCase{"swapped", 3, "parport0", Reason::BaseAddressMatch, true},
        MappingCase{"swapped", 2, "parport1", Reason::ByIndex, true},
        MappingCase{"no_proc", 1, "parport0", Reason::ByIndex, true},
        MappingCase{"no_proc", 3, "parport2", Reason::ByIndex, false},
        MappingCase{"modules_missing", 1, "parport0", Reason::BaseAddressMatch, false}));

TEST(LptMapping, SaysWhyInWords) {
    const auto roots = fixture("swapped");
    const auto ports = listParports(roots);
    EXPECT_THAT(describeChoice(deviceForLpt(kLegacyPorts[0], ports, roots)),
                HasSubstr("parport1 (the kernel reports its base address as 0x378)"));
    EXPECT_THAT(describeChoice(deviceForLpt(kLegacyPorts[1], ports, roots)),
                HasSubstr("no port reports base address 0x3BC, so by index: LPT2 is parport1"));
}

}  // namespace
}  // namespace keldravost
