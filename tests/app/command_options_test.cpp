// Every option a command takes is one row of its table, and each row has to reach four places
// that no compiler checks: the command reads it, the README names it, and the manual page and
// the bash completion (both made from --help, checked by tests/package/) show it. This holds the
// first two for every option of every command, and fails naming the checklist that says what to
// touch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/machine_options.h"
#include "calculator/custom_wire.h"
#include "program_run.h"
#include "support/readme_line.h"

namespace keldravost {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChecklist = "HACKING.md, \"Adding a command-line option\"";

const fs::path kSourceRoot = fs::path(KELDRAVOST_TEST_DATA) / ".." / "..";

struct CommandOptions {
    std::string command;  // "" for the window program itself
    std::vector<std::string> options;
    std::string usage;  // the "Usage:" line and its "or:" and continued lines
};

// The options of each command as its --help lists them (what the manual page and the bash
// completion are made from).
std::vector<CommandOptions> readEveryCommandsOptions() {
    char pattern[] = "/tmp/keldravost-options-test-XXXXXX";
    const fs::path scratch = mkdtemp(pattern);
    std::vector<CommandOptions> commands;
    for (const std::string command : {"", "calc", "wind", "probe"}) {
        std::vector<std::string> args{"--help"};
        if (!command.empty()) {
            args.insert(args.begin(), command);
        }
        const ProgramRun help = runKeldravost(args, scratch, [&scratch] {
            setenv("HOME", scratch.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
        });
        EXPECT_EQ(help.exit_code, 0) << command << " --help: " << help.err;
        CommandOptions found{command, {}, {}};
        const std::regex row(R"(^  (-[a-z], )?--([a-z][a-zA-Z0-9-]*))");
        std::istringstream lines(help.out);
        bool in_usage = true;
        for (std::string line; std::getline(lines, line);) {
            in_usage = in_usage && (line.starts_with("Usage:") || line.starts_with("  "));
            if (in_usage) {
                found.usage += line + "\n";
                continue;
            }
            std::smatch match;
            if (std::regex_search(line, match, row)) {
                found.options.push_back(match[2]);
            }
        }
        EXPECT_FALSE(found.options.empty()) << command << " --help lists no option";
        commands.push_back(std::move(found));
    }
    fs::remove_all(scratch);
    return commands;
}

// Read once for all the tests of this file: each read runs the program four times.
const std::vector<CommandOptions>& everyCommandsOptions() {
    static const std::vector<CommandOptions> commands = readEveryCommandsOptions();
    return commands;
}

std::string shown(const std::string& command, const std::string& option) {
    return "keldravost " + (command.empty() ? "" : command + " ") + "--" + option;
}

// Options whose rows are made from a table of names outside the commands' sources and read by
// walking that same table: the entries, the machine, an own wire, and the -h/--help and
// --version every command takes.
std::set<std::string> readByTheirTable() {
    std::set<std::string> names;
    for (const auto table : {entryOptions(), machineOptions(), informationOptions()}) {
        for (const CommandOption& option : table) {
            names.emplace(option.name);
        }
    }
    for (const OwnWireField& field : kOwnWireFields) {
        names.emplace(field.name);
    }
    return names;
}

std::string sourcesOfTheCommands() {
    std::string text;
    for (const auto& entry : fs::directory_iterator(kSourceRoot / "src" / "app")) {
        if (entry.path().extension() == ".cpp") {
            text += readWholeFile(entry.path());
        }
    }
    return text;
}

TEST(CommandLineOptions, EveryOptionIsReadByTheCommandThatTakesIt) {
    const std::string sources = sourcesOfTheCommands();
    ASSERT_FALSE(sources.empty()) << "no sources under " << (kSourceRoot / "src" / "app");
    const std::set<std::string> by_table = readByTheirTable();
    for (const CommandOptions& command : everyCommandsOptions()) {
        for (const std::string& option : command.options) {
            if (by_table.contains(option)) {
                continue;
            }
            // Its row is one use of the name; a read (parser.has, parser.value, or a table of
            // the command's that its reading walks) is another.
            const std::string quoted = "\"" + option + "\"";
            std::size_t uses = 0;
            for (auto at = sources.find(quoted); at != std::string::npos;
                 at = sources.find(quoted, at + 1)) {
                ++uses;
            }
            EXPECT_GE(uses, 2U) << kChecklist << ": " << shown(command.command, option)
                                << " is taken but never read (parser.has(\"" << option
                                << "\") or parser.value(\"" << option << "\") in the command)";
        }
    }
}

TEST(CommandLineOptions, EachCommandsUsageShowsItsOwnOptions) {
    // The tables' options stand in the usage as one word ([ENTRIES], [--machine-... VALUE]).
    const std::set<std::string> by_table = readByTheirTable();
    for (const CommandOptions& command : everyCommandsOptions()) {
        ASSERT_TRUE(command.usage.starts_with("Usage: keldravost"))
            << command.command << ": " << command.usage;
        for (const std::string& option : command.options) {
            const std::regex named("--" + option + "([^a-zA-Z0-9-]|$)");
            EXPECT_TRUE(by_table.contains(option) || std::regex_search(command.usage, named))
                << kChecklist << ": the usage of " << shown(command.command, "help")
                << " leaves out --" << option << ":\n"
                << command.usage;
        }
    }
}

TEST(CommandLineOptions, TheReadmeNamesEveryOption) {
    const std::string readme = readmeText();
    ASSERT_FALSE(readme.empty()) << "README.md";
    for (const CommandOptions& command : everyCommandsOptions()) {
        for (const std::string& option : command.options) {
            const std::regex named("--" + option + "([^a-zA-Z0-9-]|$)");
            EXPECT_TRUE(std::regex_search(readme, named))
                << kChecklist << ": README.md does not name " << shown(command.command, option)
                << " (its line under \"Command line\", and where the command is explained)";
        }
    }
}

}  // namespace
}  // namespace keldravost
