/*
 * Checks how a system's display name is worked out, first as pure parsing of os-release text, then
 * as a lookup in a directory tree. The parsing cases pass strings straight in and touch no disk.
 * The lookup cases build a throwaway root and hand it to systemName, so the result doesn't depend
 * on the computer's own os-release files.
 */
#include "app/system_name.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <fstream>
#include <string>

namespace keldravost {
namespace {

struct OsReleaseCase {
    const char* text;
    const char* pretty_name;
};

class OsReleaseParsing : public testing::TestWithParam<OsReleaseCase> {};

TEST_P(OsReleaseParsing, FindsThePrettyName) {
    EXPECT_EQ(prettyNameFromOsRelease(GetParam().text), GetParam().pretty_name);
}

// Quotes come off only as a pair, so an unterminated value keeps its opening one. Escaped
// characters lose their backslash: \$HOME in the text gives $HOME, not expanded.
INSTANTIATE_TEST_SUITE_P(
    Texts, OsReleaseParsing,
    testing::Values(
        OsReleaseCase{"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n",
                      "Debian GNU/Linux 12 (bookworm)"},
        OsReleaseCase{"NAME=Arch\nPRETTY_NAME='Arch Linux'", "Arch Linux"},  // no final newline
        OsReleaseCase{"PRETTY_NAME=Gentoo\n", "Gentoo"},
        OsReleaseCase{"PRETTY_NAME=\"Say \\\"hi\\\" \\$HOME\"\n", "Say \"hi\" $HOME"},
        OsReleaseCase{"# PRETTY_NAME=\"commented out\"\nNAME=x\n", ""},
        OsReleaseCase{"NAME=\"Debian\"\nVERSION_ID=\"12\"\n", ""},
        OsReleaseCase{"PRETTY_NAME=\"\"\n", ""},
        OsReleaseCase{"PRETTY_NAME=\"unterminated\n", "\"unterminated"},
        OsReleaseCase{"  PRETTY_NAME=\"Indented\"  \r\n", "Indented"}, OsReleaseCase{"", ""}));

class SystemNameOnATree : public testing::Test {
  protected:
    void SetUp() override {
        root_ = std::filesystem::path(testing::TempDir()) /
                ("system_name_" +
                 std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what a run that died before TearDown left behind; a stale etc/os-release would
        // win over the vendor copy.
        std::filesystem::remove_all(root_);
        // An ofstream creates no folders, so without these write() would fail silently.
        std::filesystem::create_directories(root_ / "etc");
        std::filesystem::create_directories(root_ / "usr/lib");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // The temporary stream closes at the end of the statement, so the text is on file before
    // systemName reads it. Keep place relative: an absolute path would replace root_.
    void write(const char* place, const char* text) { std::ofstream(root_ / place) << text; }

    std::filesystem::path root_;
};

TEST_F(SystemNameOnATree, TakesTheDistributionsPrettyName) {
    write("etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    EXPECT_EQ(systemName(root_), "Debian GNU/Linux 12 (bookworm)");
}

TEST_F(SystemNameOnATree, PrefersEtcOverTheVendorCopy) {
    write("etc/os-release", "PRETTY_NAME=\"Local\"\n");
    write("usr/lib/os-release", "PRETTY_NAME=\"Vendor\"\n");
    EXPECT_EQ(systemName(root_), "Local");
}

TEST_F(SystemNameOnATree, FallsBackToTheVendorCopy) {
    write("usr/lib/os-release", "PRETTY_NAME=\"Vendor\"\n");
    EXPECT_EQ(systemName(root_), "Vendor");
}

TEST_F(SystemNameOnATree, FallsBackToTheKernelNameAndReleaseWithoutAPrettyName) {
    write("etc/os-release", "NAME=\"Nameless\"\n");
    utsname kernel{};
    // The expected text differs by machine, so it is asked of the running kernel.
    ASSERT_EQ(uname(&kernel), 0);
    EXPECT_EQ(systemName(root_), std::string(kernel.sysname) + " " + kernel.release);
}

TEST(SystemName, OfThisComputerIsNotEmpty) {
    EXPECT_FALSE(getVersion().empty());
}

}  // namespace
}  // namespace keldravost
