/*
 * Pins down the fixed texts and numbers by which the program names itself and its port buttons:
 * each button's caption and base address, the version text, and the window caption that combines
 * version, port and system name.
 */
#include "controller/program_identity.h"

#include <gtest/gtest.h>

#include <string>

namespace keldravost {
namespace {

// Base addresses are in decimal while captions show hex: 888 is 0x378, 956 is 0x3BC and 632 is
// 0x278.
struct PortButtonCase {
    std::int16_t index;
    const char* caption;
    std::int16_t base_address;
};

class PortButtons : public testing::TestWithParam<PortButtonCase> {};

// Indexes outside 0 to 2, up to the 16-bit maximum 32767, must give an empty caption and address
// 0.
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

// The space after "on" stays even with nothing to follow it.
TEST(ProgramCaption, EndsWithRunningOnWhenTheSystemHasNoName) {
    EXPECT_EQ(programCaption(1, ""), "KELDRAVOST Version 1.0.2 using port LPT2 (3BC) running on ");
}

TEST(VersionText, IsVersionAndTheThreeNumbers) {
    EXPECT_EQ(versionText(), "Version 1.0.2");
}

}  // namespace
}  // namespace keldravost
