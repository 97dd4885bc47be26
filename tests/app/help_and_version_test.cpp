// --help and --version of the program and of every subcommand: what a packager's tools (the
// manual page is made from --help) and a user at a terminal rely on. Both print to stdout, never
// stderr, end with exit code 0, and never start the window or touch the machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "controller/program_identity.h"
#include "program_run.h"

namespace keldravost {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

struct InformationCase {
    std::vector<std::string> args;
    const char* usage;  // how the help begins; nullptr where the version is asked for
};

class HelpAndVersion : public testing::TestWithParam<InformationCase> {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/keldravost-help-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(scratch_); }

    ProgramRun run(const std::vector<std::string>& args) const {
        return runKeldravost(args, scratch_, [this] {
            // No display of any kind: a help that started the window's toolkit would fail here.
            unsetenv("QT_QPA_PLATFORM");
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            setenv("HOME", scratch_.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (scratch_ / "config").c_str(), 1);
        });
    }

    std::filesystem::path scratch_;
};

TEST_P(HelpAndVersion, PrintsToStdoutAndExitsZero) {
    const InformationCase& c = GetParam();
    const ProgramRun result = run(c.args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_THAT(result.err, IsEmpty());
    if (c.usage == nullptr) {
        EXPECT_EQ(result.out, std::string(kApplicationTitle) + " " + versionNumber() + "\n");
    } else {
        EXPECT_THAT(result.out, StartsWith(c.usage));
        // The manual's EXIT STATUS section is made from this block of every command's help.
        EXPECT_THAT(result.out, HasSubstr("\nExit status:\n  0  "));
    }
    EXPECT_FALSE(std::filesystem::exists(scratch_ / "config"))
        << "asking for help or the version must not write settings";
}

INSTANTIATE_TEST_SUITE_P(
    EveryCommand, HelpAndVersion,
    testing::Values(InformationCase{{"--help"}, "Usage: keldravost [--port PORT]"},
                    InformationCase{{"-h"}, "Usage: keldravost [--port PORT]"},
                    InformationCase{{"--port", "sim", "--help"}, "Usage: keldravost [--port PORT]"},
                    InformationCase{{"calc", "--help"}, "Usage: keldravost calc "},
                    InformationCase{{"calc", "--gauge", "99", "--help"}, "Usage: keldravost calc "},
                    InformationCase{{"wind", "--help"}, "Usage: keldravost wind "},
                    InformationCase{{"probe", "--help"}, "Usage: keldravost probe "},
                    InformationCase{{"--version"}, nullptr},
                    InformationCase{{"--trace", "coil", "--version"}, nullptr},
                    InformationCase{{"calc", "--version"}, nullptr},
                    InformationCase{{"wind", "--version"}, nullptr},
                    InformationCase{{"probe", "--version"}, nullptr}));

// The manual pages and the bash completion read the options from these helps: an option line is
// "  --name PLACEHOLDER" and its text two or more spaces further on, or (alone on its line) a
// text on the next line indented by 20 or more, as help2man reads it. One space between them
// runs the option into its text.
class HelpLayout : public HelpAndVersion {};

TEST_P(HelpLayout, EveryOptionLineSetsItsTextApart) {
    const ProgramRun result = run(GetParam().args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::regex with_text(R"(  (-[a-z], )?--[a-z][a-zA-Z-]*( [A-Z][A-Z|]*)?  +\S.*)");
    const std::regex alone(R"(  (-[a-z], )?--[a-z][a-zA-Z-]*( [A-Z][A-Z|]*)?)");
    const std::regex next_text(R"( {20,}\S.*)");
    std::istringstream lines(result.out);
    std::string line;
    std::string previous_alone;
    while (std::getline(lines, line)) {
        if (!previous_alone.empty()) {
            EXPECT_TRUE(std::regex_match(line, next_text))
                << "the text of '" << previous_alone << "' must follow indented by 20: '" << line
                << "' (HACKING.md, \"Adding a command-line option\")";
            previous_alone.clear();
        }
        if (line.rfind("  -", 0) != 0) {
            continue;
        }
        if (std::regex_match(line, alone)) {
            previous_alone = line;
        } else {
            EXPECT_TRUE(std::regex_match(line, with_text))
                << "option and text need two spaces between them: '" << line
                << "' (HACKING.md, \"Adding a command-line option\")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, HelpLayout,
                         testing::Values(InformationCase{{"--help"}, "Usage: keldravost"},
                                         InformationCase{{"calc", "--help"}, "Usage: keldravost"},
                                         InformationCase{{"wind", "--help"}, "Usage: keldravost"},
                                         InformationCase{{"probe", "--help"},
                                                         "Usage: keldravost"}));

}  // namespace
}  // namespace keldravost
