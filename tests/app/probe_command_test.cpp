/*
 * Checks the parallel port probe at two levels. The first tests call runProbe in the process on
 * trees of fixture files and look at the text and exit code it gives; the later ones start the
 * built program through a shell and judge it by its output and exit status. In both, 0 means a
 * machine answered, 1 that none did, and 2 that the port or the request could not be used. The
 * last group works on a two-byte register file that each test writes for itself, and also checks
 * what the probe leaves on the disk.
 */
#include "app/probe_command.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace keldravost {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

// The roots stand in for the system's proc, dev and sys folders, so the result does not depend on
// the ports of the computer that runs the test. The order of the three must match the members of
// ParportRoots.
ParportRoots fixture(const std::string& name) {
    const auto root = std::filesystem::path(KELDRAVOST_TEST_DATA) / "parport" / name;
    return {root / "proc", root / "dev", root / "sys"};
}

struct Probed {
    int exit_code;
    std::string output;
};

// Catches the report in a string, so a test can judge the text and the exit code of one run
// together.
Probed probe(const ProbeRequest& request, const ParportRoots& roots) {
    std::ostringstream out;
    const int exit_code = runProbe(request, roots, out);
    return {exit_code, out.str()};
}

// In this tree the numbering runs against the addresses: 0x378 belongs to parport1 and 0x278 to
// parport0. LPT1 and LPT3 are found by address. LPT2 has no address to go by and falls back to its
// index, one less than its number, so it ends at parport1 as well.
TEST(ProbeOnFixtureTrees, SaysWhichDeviceEachButtonReachesAndWhy) {
    const auto result = probe({}, fixture("swapped"));
    EXPECT_THAT(result.output,
                AllOf(HasSubstr("LPT1 (378): "),
                      HasSubstr("parport1 (the kernel reports its base "
                                "address as 0x378)"),
                      HasSubstr("LPT2 (3BC): "), HasSubstr("so by index: LPT2 is parport1"),
                      HasSubstr("LPT3 (278): "),
                      HasSubstr("parport0 (the kernel reports its base address as 0x278)")));
    // The fixture's device nodes are plain files, which the kernel refuses as parallel ports.
    EXPECT_THAT(result.output, HasSubstr("not a parallel port"));
    EXPECT_EQ(result.exit_code, 2);
}

TEST(ProbeOnFixtureTrees, ProbesOnlyTheButtonAskedFor) {
    ProbeRequest request;
    // The other tests leave the request as it is by default, which covers all the buttons.
    request.lpt_number = 3;
    const auto result = probe(request, fixture("swapped"));
    EXPECT_THAT(result.output, AllOf(HasSubstr("LPT3 (278)"), Not(HasSubstr("LPT1"))));
}

TEST(ProbeOnFixtureTrees, AMissingDeviceNodeGivesTheModulesToLoad) {
    const auto result = probe({}, fixture("modules_missing"));
    EXPECT_THAT(result.output, HasSubstr("no such parallel port"));
    EXPECT_THAT(result.output, HasSubstr("sudo modprobe parport_pc ppdev"));
    EXPECT_EQ(result.exit_code, 2);
}

TEST(ProbeOnFixtureTrees, AComputerWithoutParallelPortsIsToldAboutTheSimulation) {
    const auto result = probe({}, fixture("none"));
    EXPECT_THAT(result.output,
                AllOf(HasSubstr("This computer has no parallel port"), HasSubstr("--port sim")));
    EXPECT_EQ(result.exit_code, 2);
}

// The program itself, as a user runs it.
Probed runProgram(const std::string& arguments) {
    // The errors are joined to the normal output because popen hands back one stream, and the
    // messages under test may come on either. The shell splits the arguments at spaces.
    const std::string command = std::string(KELDRAVOST_BINARY) + " probe " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {-1, "popen failed"};
    }
    std::string output;
    char buffer[512];
    while (const std::size_t got = fread(buffer, 1, sizeof buffer, pipe)) {
        // Appended by count, since fread does not end the buffer with a zero.
        output.append(buffer, got);
    }
    const int status = pclose(pipe);
    // pclose returns a wait status, not an exit code. A program killed by a signal gives -1, which
    // matches none of the expected codes, so a crash cannot pass for a verdict.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

struct ProgramCase {
    const char* arguments;
    int exit_code;
    const char* says;
};

class ProbeProgram : public testing::TestWithParam<ProgramCase> {};

TEST_P(ProbeProgram, ReportsAndExitsWithTheVerdict) {
    const auto result = runProgram(GetParam().arguments);
    EXPECT_EQ(result.exit_code, GetParam().exit_code) << result.output;
    EXPECT_THAT(result.output, HasSubstr(GetParam().says));
}

INSTANTIATE_TEST_SUITE_P(
    Ports, ProbeProgram,
    // A simulated machine or a register file answers as a powered machine would, but it is
    // no parallel connection: probe says what it is, as the window does.
    testing::Values(ProgramCase{"--port sim", 0, "Simulated machine: no parallel port is used"},
                    ProgramCase{"--port sim --lpt 3", 0, "checked as LPT3 (278)"},
                    ProgramCase{"--port sim:unpowered", 1, "CHECK POWER AND PARALLEL CONNECTIONS"},
                    ProgramCase{"--port /dev/full", 2, "/dev/full: not a parallel port"},
                    ProgramCase{"--port /dev/parport7", 2, "/dev/parport7: no such parallel port"},
                    ProgramCase{"--port lpt1", 2, "unknown port"},
                    ProgramCase{"--lpt 4", 2, "--lpt takes 1, 2 or 3"},
                    ProgramCase{"--port sim --watch 0", 2, "--watch takes a whole number"},
                    ProgramCase{"--port sim --watch 2x", 2, "not '2x'"},
                    // The inputs fitted are told as they stand; the simulated machine's lie
                    // still while its winder does.
                    ProgramCase{"--port sim --machine-turn-sensor low", 0,
                                "  turn sensor:     clear (line low while"},
                    ProgramCase{"--help", 0, "Exit status:\n  0  a powered machine answers"}));

class ProbeProgramOnAFile : public testing::Test {
  protected:
    void SetUp() override {
        // The test's own name goes into the path, so tests of this group that run side by side do
        // not share a file.
        path_ = testing::TempDir() + "probe_" +
                testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    // Runs after a failed test too. Where the test has already removed the file, the call fails
    // without effect.
    void TearDown() override { unlink(path_.c_str()); }

    // The data byte comes first and the status byte second. The stream is a temporary that closes
    // at the end of the statement, so both bytes are in the file before the program is started.
    void writeRegisters(unsigned char data, unsigned char status) {
        std::ofstream(path_, std::ios::binary) << data << status;
    }

    std::string path_;
};

TEST_F(ProbeProgramOnAFile, ADeviceLockedByAnotherProgramIsInUse) {
    writeRegisters(0, 0);
    // O_CLOEXEC keeps the descriptor out of the program started below. The lock belongs to this
    // open file, so the program has to open the path itself and meets the lock as a stranger
    // would.
    const int holder = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    const auto as_device = runProgram("--port " + path_);
    const auto as_file = runProgram("--port file:" + path_);
    // Held until both runs are over, and released before the checks.
    close(holder);

    EXPECT_EQ(as_device.exit_code, 2);
    EXPECT_THAT(as_device.output, HasSubstr("in use by another program"));
    EXPECT_EQ(as_file.exit_code, 2) << as_file.output;
}

TEST_F(ProbeProgramOnAFile, ARegisterFileWithStatusBitSixHighReadsNoMachine) {
    // Bit six alone is 0x40. The data byte starts at a value other than zero, so the zero found at
    // the end must have been written by the probe.
    writeRegisters(0x5A, 0x40);
    const auto result = runProgram("--port file:" + path_);
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_THAT(result.output, HasSubstr("status register: 0x40"));

    // The check leaves the coils off.
    std::ifstream in(path_, std::ios::binary);
    // get() returns -1 when there is nothing to read, so a missing or empty file does not pass as
    // a zero byte.
    EXPECT_EQ(in.get(), 0);
}

TEST_F(ProbeProgramOnAFile, ARegisterFileThatReadsAMachineSaysItIsAFile) {
    writeRegisters(0, 0);
    const auto result = runProgram("--port file:" + path_);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("Register file: the coil bytes go to a file"));
    EXPECT_THAT(result.output, Not(HasSubstr("parallel connection")));
}

// The check only looks: it makes no register file, and follows no link to where none is.
TEST_F(ProbeProgramOnAFile, MakesNoFileWhereNoneIs) {
    struct Case {
        const char* name;
        bool link;  // path_ a symlink to a missing file, else nothing at path_
    };
    for (const Case& c : {Case{"absent", false}, Case{"dangling link", true}}) {
        SCOPED_TRACE(c.name);
        const std::string target = path_ + ".target";
        // Clears both names first, so that something left by an earlier run cannot be taken for a
        // file the probe made.
        unlink(path_.c_str());
        unlink(target.c_str());
        if (c.link) {
            ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
        }
        const auto result = runProgram("--port file:" + path_);
        EXPECT_EQ(result.exit_code, 2) << result.output;
        EXPECT_THAT(result.output, HasSubstr(path_));
        EXPECT_NE(access(target.c_str(), F_OK), 0) << "the link's target was made";
        struct stat info {};
        // lstat looks at the link itself. stat would follow it and report a dangling link as
        // missing. The path must exist exactly when the test put a link there.
        EXPECT_EQ(lstat(path_.c_str(), &info) == 0, c.link) << "a register file was made";
        unlink(path_.c_str());
    }
}

}  // namespace
}  // namespace keldravost
