#pragma once

// The programs signalled mid-wind: one table of cases for every machine they drive, each case
// with the exit the program should make. Every suite that can reach a machine runs that
// machine's rows: the register file's in the program tests, the step box's in the box tests
// (which alone link the simulated box). What "the lines are off afterwards" means is each
// machine's own: a register file's byte once nobody holds the file, the box's pins once the
// last byte it was sent has acted.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace keldravost {

struct ProgramSignalCase {
    enum class Program : std::uint8_t { Wind, Window } program;
    int signal_number;
    enum class Exit : std::uint8_t { Code, BySignal } exit;
    int code;  // for Exit::Code
    enum class Machine : std::uint8_t { RegisterFile, StepBox } machine = Machine::RegisterFile;
    // The coil guard is killed first (kill -9 of the whole process tree, or the out-of-memory
    // killer taking both): only a machine with a watchdog of its own switches off then.
    bool guard_killed_too = false;
    // The coil guard alone is killed first, and the program is signalled only once a new guard
    // of its own watches the port again.
    bool guard_replaced_first = false;
};

std::vector<ProgramSignalCase> programSignalCases(ProgramSignalCase::Machine machine);
std::string programSignalCaseName(const testing::TestParamInfo<ProgramSignalCase>& info);

// Starts the program of the case on port_choice in a child process of its own process group,
// so that a stop signal to it stops it alone: the headless winder as a user starts it (a long,
// slow wind), or the window program as main() starts it, with its settings under window_home
// (an existing folder), driven into a wind of minutes.
// Its stderr goes to stderr_path when one is given.
pid_t startSignalledProgram(ProgramSignalCase::Program program, const std::string& port_choice,
                            const std::string& window_home, const std::string& stderr_path = {});

// A folder for the window program's settings, to be removed by the caller.
std::string makeWindowHome();

// The process id of the coil guard of program (its child), or -1 if it has none.
pid_t coilGuardOf(pid_t program);

// Kills program's coil guard alone and waits until the program has started a new one; its id,
// or -1 when none came within a few seconds.
pid_t killTheGuardAndAwaitItsSuccessor(pid_t program);

// The program ended as the case says: by its exit code, or by the signal itself.
void expectEndedAsTheCaseSays(const ProgramSignalCase& c, int status);

}  // namespace keldravost
