#include "controller/program_identity.h"

#include <gtest/gtest.h>

#include <string>

namespace keldravost {
namespace {

struct VersionRecordCase {
    int platform;
    int major;
    int minor;
    const char* name;
};

class SystemNameTable : public testing::TestWithParam<VersionRecordCase> {};

TEST_P(SystemNameTable, NamesTheSystemOfAVersionRecord) {
    const auto& record = GetParam();
    EXPECT_EQ(systemNameFromVersionRecord(record.platform, record.major, record.minor),
              record.name);
}

// The 95 family is told apart by the minor version alone, the NT family by the major (and for 5
// by whether the minor is 0); any other platform is unknown.
INSTANTIATE_TEST_SUITE_P(
    VersionRecords, SystemNameTable,
    testing::Values(
        VersionRecordCase{1, 4, 0, "Windows 95"},
        VersionRecordCase{1, 7, 0, "Windows 95"},  // any major
        VersionRecordCase{1, 4, 10, "Windows 98"},
        VersionRecordCase{1, 4, 90, "Windows Mellinnium"},  // spelt as the title shows it
        VersionRecordCase{1, 4, 1, ""}, VersionRecordCase{1, 4, 91, ""},
        VersionRecordCase{2, 3, 51, "Windows NT 3.51"},
        VersionRecordCase{2, 3, 0, "Windows NT 3.51"},  // any minor
        VersionRecordCase{2, 4, 0, "Windows NT 4.0"}, VersionRecordCase{2, 5, 0, "Windows 2000"},
        VersionRecordCase{2, 5, 1, "Windows XP"}, VersionRecordCase{2, 5, 2, "Windows XP"},
        VersionRecordCase{2, 6, 0, ""}, VersionRecordCase{2, 2, 0, ""},
        VersionRecordCase{0, 5, 1, "Unknown"}, VersionRecordCase{3, 4, 10, "Unknown"},
        VersionRecordCase{-1, 0, 0, "Unknown"}));

struct PortButtonCase {
    std::int16_t index;
    const char* caption;
    std::int16_t base_address;
};

class PortButtons : public testing::TestWithParam<PortButtonCase> {};

TEST_P(PortButtons, HaveTheirCaptionAndBaseAddress) {
    const auto& button = GetParam();
    EXPECT_EQ(portCaption(button.index), button.caption);
    EXPECT_EQ(portBaseAddress(button.index), button.base_address);
}

// The second button is 3BC and the third 278, not the other way round.
INSTANTIATE_TEST_SUITE_P(Buttons, PortButtons,
                         testing::Values(PortButtonCase{0, "LPT1 (378)", 888},
                                         PortButtonCase{1, "LPT2 (3BC)", 956},
                                         PortButtonCase{2, "LPT3 (278)", 632},
                                         PortButtonCase{-1, "", 0}, PortButtonCase{3, "", 0},
                                         PortButtonCase{32767, "", 0}));

TEST(ProgramCaption, HasTheFixedFormWithSingleSpaces) {
    EXPECT_EQ(programCaption(0, "Windows XP"),
              "KELDRAVOST Version 1.0.2 using port LPT1 (378) running on Windows XP");
    EXPECT_EQ(programCaption(2, "Debian GNU/Linux 12 (bookworm)"),
              "KELDRAVOST Version 1.0.2 using port LPT3 (278) running on Debian GNU/Linux 12 "
              "(bookworm)");
}

TEST(ProgramCaption, EndsWithRunningOnWhenTheSystemHasNoName) {
    EXPECT_EQ(programCaption(1, ""), "KELDRAVOST Version 1.0.2 using port LPT2 (3BC) running on ");
}

TEST(VersionText, IsVersionAndTheThreeNumbers) {
    EXPECT_EQ(versionText(), "Version 1.0.2");
}

}  // namespace
}  // namespace keldravost
