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
    // How the signal comes, beyond a plain kill of the program.
    enum class Attack : std::uint8_t {
        None,
        // To the program's whole process group at once (kill -9 -PGID: a service stop, a
        // session's end, a shell's job control).
        WholeGroup,
        // A coil guard is killed, and the program attack_ms later, before a new guard could be
        // started.
        JustAfterAGuard,
        // Every guard is killed, and every new one the program starts is killed as it starts,
        // for attack_ms; then the program is left to start one, and killed once it has.
        NewGuardsKilledWhileStarting,
    } attack = Attack::None;
    int attack_ms = 0;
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

// The process ids of the coil guards of program (its children); none if it has none.
std::vector<pid_t> coilGuardsOf(pid_t program);
// The first of them, or -1.
pid_t coilGuardOf(pid_t program);

// Kills one of program's coil guards alone and waits until the program has started a new one;
// its id, or -1 when none came within a few seconds.
pid_t killTheGuardAndAwaitItsSuccessor(pid_t program);

// Signals program as the case says: the signal, and the attack around it.
void signalAsTheCaseSays(const ProgramSignalCase& c, pid_t program);

// The program ended as the case says: by its exit code, or by the signal itself.
void expectEndedAsTheCaseSays(const ProgramSignalCase& c, int status);

}  // namespace keldravost
