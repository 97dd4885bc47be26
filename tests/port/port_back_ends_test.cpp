#include "port/port_back_ends.h"
#include "port/system_port_texts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

#include "port/parport_discovery.h"
#include "port/simulated_machine.h"
#include "support/readme_line.h"

namespace keldravost {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr const char* kChecklist = "HACKING.md, \"Adding a port back end\"";

ParportRoots fixture(const std::string& name) {
    const auto root = std::filesystem::path(KELDRAVOST_TEST_DATA) / "parport" / name;
    return {root / "proc", root / "dev"};
}

struct SimulatedCase {
    const char* port_choice;
    std::int16_t status_bit6;
};

class SimulatedChoices : public testing::TestWithParam<SimulatedCase> {};

TEST_P(SimulatedChoices, OpenTheSimulatedMachine) {
    auto result = openPort(GetParam().port_choice);
    ASSERT_THAT(result.error, IsEmpty());
    ASSERT_NE(result.simulated, nullptr);
    EXPECT_EQ(result.simulated, result.port.get());
    EXPECT_THAT(result.description, HasSubstr("SIMULATED MACHINE"));
    EXPECT_EQ(result.port->inp32(0x379) & 0x40, GetParam().status_bit6);
}

INSTANTIATE_TEST_SUITE_P(Choices, SimulatedChoices,
                         testing::Values(SimulatedCase{"sim", 0},
                                         SimulatedCase{"sim:unpowered", 0x40}));

TEST(AutoChoice, IsTheSimulatedMachineOnAComputerWithoutParallelPorts) {
    for (const char* port_choice : {"auto", ""}) {
        auto result = openPortOn(port_choice, fixture("none"));
        ASSERT_THAT(result.error, IsEmpty());
        EXPECT_NE(result.simulated, nullptr);
        EXPECT_THAT(result.description,
                    AllOf(HasSubstr("SIMULATED MACHINE"), HasSubstr("no parallel port")));
    }
}

TEST(AutoChoice, IsTheRealPortRouterWhenTheKernelKnowsAPort) {
    // Even when its device node is missing: the port is there, and the operator is told how to
    // reach it rather than silently given a simulation.
    for (const char* tree : {"swapped", "modules_missing"}) {
        auto result = openPortOn("auto", fixture(tree));
        ASSERT_THAT(result.error, IsEmpty());
        EXPECT_EQ(result.simulated, nullptr);
        ASSERT_TRUE(result.port);
    }
}

TEST(AutoChoice, AMissingNodeReachesTheOperatorAsTheConnectionProblem) {
    auto result = openPortOn("auto", fixture("modules_missing"));
    result.port->out32(0x378, 0);
    EXPECT_EQ(result.port->inp32(0x379), 0xFF);
    EXPECT_THAT(result.port->connectionProblem(0x378),
                AllOf(HasSubstr("parport0"), HasSubstr("sudo modprobe parport_pc ppdev")));
}

TEST(DeviceChoice, ADeviceThatIsNotAParallelPortIsRefusedWithItsName) {
    const auto result = openPort("/dev/zero");
    EXPECT_FALSE(result.port);
    EXPECT_THAT(result.error, AllOf(HasSubstr("/dev/zero"), HasSubstr("not a parallel port")));
}

TEST(DeviceChoice, AMissingDeviceIsRefusedWithItsName) {
    const auto result = openPort("/dev/parport7");
    EXPECT_FALSE(result.port);
    EXPECT_THAT(result.error, HasSubstr("/dev/parport7: no such parallel port"));
}

TEST(FileChoice, OpensARegisterFileWhoseFirstByteIsTheDataRegister) {
    const std::string path = testing::TempDir() + "port_back_ends_register_file";
    unlink(path.c_str());
    {
        auto result = openPort("file:" + path);
        ASSERT_THAT(result.error, IsEmpty());
        EXPECT_EQ(result.simulated, nullptr);
        EXPECT_THAT(result.description, HasSubstr(path));
        result.port->out32(0x378, 0x5A);
    }
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(bytes.size(), 1u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x5A);
    unlink(path.c_str());
}

// What the window and wind tell and keep of a port comes from its opener, so neither reads the
// port choice again: the note beside the port, the file a trace must never replace, the step
// box the settings remember, and what kind of port it is.
TEST(OpenedPort, TellsTheFrontEndsWhatToSayAndKeep) {
    const std::string file = testing::TempDir() + "port_back_ends_told_register_file";
    unlink(file.c_str());
    struct Case {
        std::string port_choice;
        PortKind kind;
        std::string operator_note;
        std::string written_file;
        std::string step_box_device;
    };
    const Case cases[] = {
        {"sim", PortKind::SimulatedMachine, "SIMULATED MACHINE", "", ""},
        {"sim:unpowered", PortKind::SimulatedMachine, "SIMULATED MACHINE", "", ""},
        {"file:" + file, PortKind::RegisterFile, "REGISTER FILE: writes go to " + file, file, ""},
        // The box connects at its first use, so a device that is not there still opens here.
        {"box:/dev/ttyACM97", PortKind::StepBox, "STEP BOX /dev/ttyACM97", "", "/dev/ttyACM97"},
    };
    for (const Case& c : cases) {
        const PortOpenResult result = openPortOn(c.port_choice, fixture("none"));
        ASSERT_THAT(result.error, IsEmpty()) << c.port_choice;
        EXPECT_EQ(result.port->kind(), c.kind) << c.port_choice;
        EXPECT_EQ(result.operator_note, c.operator_note) << c.port_choice;
        EXPECT_EQ(result.written_file, c.written_file) << c.port_choice;
        EXPECT_EQ(result.step_box_device, c.step_box_device) << c.port_choice;
    }
    const PortOpenResult automatic = openPortOn("auto", fixture("none"));
    ASSERT_TRUE(automatic.port);
    EXPECT_EQ(automatic.port->kind(), PortKind::SimulatedMachine);
    EXPECT_EQ(automatic.operator_note, "SIMULATED MACHINE");
    const PortOpenResult parallel = openPortOn("auto", fixture("swapped"));
    ASSERT_TRUE(parallel.port);
    EXPECT_EQ(parallel.port->kind(), PortKind::ParallelPort);
    EXPECT_THAT(parallel.operator_note, IsEmpty());
    unlink(file.c_str());
}

// The settings keep the step box's device; the next start opens it as the choice the box row
// reads.
TEST(OpenedPort, TheRememberedStepBoxIsChosenAgain) {
    const std::string choice = stepBoxChoice("/dev/ttyUSB3");
    const PortBackEnd* row = findPortBackEnd(choice);
    ASSERT_NE(row, nullptr) << choice;
    EXPECT_EQ(row->usage, kSystemPortTexts.box_usage);
    EXPECT_EQ(openPort(choice).step_box_device, "/dev/ttyUSB3");
}

struct BadChoiceCase {
    const char* port_choice;
    const char* says;
};

class BadChoices : public testing::TestWithParam<BadChoiceCase> {};

TEST_P(BadChoices, AreRefusedWithWhatWouldBeRight) {
    const auto result = openPort(GetParam().port_choice);
    EXPECT_FALSE(result.port);
    EXPECT_THAT(result.error, HasSubstr(GetParam().says));
}

// A parallel port's name as Windows spells it is no choice on Linux; on Windows it chooses the
// parallel port, which the Windows program refuses (ParallelPortNames below).
INSTANTIATE_TEST_SUITE_P(Choices, BadChoices,
                         testing::Values(BadChoiceCase{"lpx1", "unknown port \"lpx1\": use "},
                                         BadChoiceCase{"simulated", "unknown port \"simulated\""},
                                         BadChoiceCase{"AUTO", "unknown port"},
                                         BadChoiceCase{"file:", "needs a path"}));

// What the operator can type instead: every row's usage, in the table's order, the last one
// after "or", so the message grows with the table.
TEST(UnknownChoice, NamesEveryBackEndInTheTablesOrder) {
    for (const char* port_choice : {"lpx1", "simulated", "AUTO"}) {
        const std::string error = openPort(port_choice).error;
        std::size_t after = error.find(": use ");
        ASSERT_NE(after, std::string::npos) << error;
        for (const PortBackEnd& row : portBackEnds()) {
            const bool last = &row == &portBackEnds().back();
            const std::string named = (last ? " or " : "") + std::string(row.usage);
            const std::size_t at = error.find(named, after);
            ASSERT_NE(at, std::string::npos) << named << " in " << error;
            after = at + named.size();
        }
        EXPECT_EQ(after, error.size()) << error;
    }
}

// Each row's usage, as the help shows it, chooses that row and no earlier one: a row whose word
// swallowed a later row's choices would make that back end unreachable.
TEST(PortBackEndTable, EveryRowIsReachedByTheChoiceItsHelpShows) {
    for (const PortBackEnd& row : portBackEnds()) {
        EXPECT_EQ(findPortBackEnd(row.usage), &row)
            << kChecklist << ": " << row.usage << " is taken by an earlier row";
        EXPECT_FALSE(row.help.empty()) << kChecklist << ": " << row.usage << " has no help";
        EXPECT_NE(row.open, nullptr) << kChecklist << ": " << row.usage << " has no opener";
    }
}

// A back end chosen by its word alone opens without a device, so each can be opened here: the
// opener must say what was opened, which the window's status and `wind` show the operator.
TEST(PortBackEndTable, EveryWordRowOpensAndSaysWhatItOpened) {
    for (const PortBackEnd& row : portBackEnds()) {
        if (row.form != PortBackEnd::Form::Word) {
            continue;
        }
        const PortOpenResult result = openPortOn(row.usage, fixture("none"));
        EXPECT_THAT(result.error, IsEmpty()) << row.usage;
        ASSERT_TRUE(result.port) << row.usage;
        EXPECT_FALSE(result.description.empty())
            << kChecklist << ": the opener of " << row.usage << " sets no description";
        // The window says beside the port what stands in for one.
        EXPECT_TRUE(result.port->kind() == PortKind::ParallelPort || !result.operator_note.empty())
            << kChecklist << ": the opener of " << row.usage << " sets no operator_note";
    }
}

// The README shows the program's PORT line for people who read before they run.
TEST(PortBackEndTable, TheReadmeNamesEveryChoice) {
    const std::string port_line = readmeLine("PORT:");
    ASSERT_FALSE(port_line.empty()) << "README.md has no PORT: line";
    for (const PortBackEnd& row : portBackEnds()) {
        EXPECT_THAT(port_line, HasSubstr(" " + std::string(row.usage)))
            << kChecklist << ": README.md's PORT line needs " << row.usage;
    }
}

TEST(PortBackEndTable, ChoosesByTheWholeWordOrItsPrefix) {
    struct Case {
        const char* port_choice;
        const char* chosen_usage;  // null: no back end
        bool slow_open;
    };
    const Case cases[] = {
        {"", "auto", false},
        {"auto", "auto", false},
        {"sim", "sim", false},
        {"sim:unpowered", "sim:unpowered", false},
        {"file:/tmp/coils.reg", "file:PATH", false},
        {"file:", "file:PATH", false},
        {"/dev/parport1", kSystemPortTexts.parallel_usage.data(), true},
        {"/tmp/somewhere", kSystemPortTexts.parallel_usage.data(), true},
        {"sim:", nullptr, false},
        {"simulated", nullptr, false},
        {"autox", nullptr, false},
        {"File:/tmp/x", nullptr, false},
        {"dev/parport0", nullptr, false},
    };
    for (const Case& c : cases) {
        const PortBackEnd* row = findPortBackEnd(c.port_choice);
        if (c.chosen_usage == nullptr) {
            EXPECT_EQ(row, nullptr) << c.port_choice;
            continue;
        }
        ASSERT_NE(row, nullptr) << c.port_choice;
        EXPECT_EQ(row->usage, c.chosen_usage) << c.port_choice;
        EXPECT_EQ(row->slow_open, c.slow_open) << c.port_choice;
    }
}

TEST(PortBackEndTable, HelpListsEveryChoiceTheDefaultFirst) {
    const std::span<const PortBackEnd> rows = portBackEnds();
    std::string line = std::string(rows.front().usage) + " (default)";
    std::size_t width = 0;
    for (const PortBackEnd& row : rows) {
        if (&row != &rows.front()) {
            line += ", " + std::string(row.usage);
        }
        width = std::max(width, row.usage.size());
    }
    EXPECT_EQ(portChoicesLine(), line);
    // One line per row in the table's order, each help starting two columns after the widest
    // usage, so the PORT block reads as a column.
    std::string help;
    for (const PortBackEnd& row : rows) {
        help += "  " + std::string(row.usage) + std::string(width + 2 - row.usage.size(), ' ') +
                std::string(row.help) + "\n";
    }
    EXPECT_EQ(portChoicesHelp("  "), help);
    EXPECT_THAT(help,
                testing::StartsWith("  auto           " + std::string(kSystemPortTexts.auto_help)));
    EXPECT_THAT(help, HasSubstr("\n  sim:unpowered  the simulated machine with no machine"));
    const auto padded = [](std::string_view usage) {
        return std::string(usage) + std::string(15 - usage.size(), ' ');
    };
    EXPECT_THAT(help, HasSubstr("\n  " + padded(kSystemPortTexts.parallel_usage) +
                                std::string(kSystemPortTexts.parallel_help) + "\n"));
    EXPECT_THAT(help, HasSubstr("\n  " + padded(kSystemPortTexts.box_usage) +
                                std::string(kSystemPortTexts.box_help) + "\n"));
}

// LPT1 on Windows chooses the parallel port, whose opener says it is not in the Windows
// program and names the step box; on Linux a parallel port is a device path, and LPT1 no choice.
TEST(PortBackEndTable, ParallelPortNames) {
    const bool windows_names = !kSystemPortTexts.parallel_alias.empty();
    for (const char* name : {"LPT1", "lpt2", "Lpt3"}) {
        const PortBackEnd* row = findPortBackEnd(name);
        const PortOpenResult result = openPort(name);
        EXPECT_FALSE(result.port) << name;
        if (windows_names) {
            ASSERT_NE(row, nullptr) << name;
            EXPECT_EQ(row->usage, kSystemPortTexts.parallel_usage) << name;
            EXPECT_THAT(result.error, HasSubstr("is not in the Windows build")) << name;
            EXPECT_THAT(result.error, HasSubstr("--port box:COM")) << name;
        } else {
            EXPECT_EQ(row, nullptr) << name;
            EXPECT_THAT(result.error, HasSubstr("unknown port")) << name;
        }
    }
}

}  // namespace
}  // namespace keldravost
