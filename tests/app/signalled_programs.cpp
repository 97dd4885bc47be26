#include "signalled_programs.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "app/coil_guard.h"
#include "app/signal_safety.h"
#include "app/window_program.h"
#include "engine/engine.h"
#include "ui/splash_screen.h"

namespace keldravost {

namespace {

constexpr auto kCode = ProgramSignalCase::Exit::Code;
constexpr auto kBySignal = ProgramSignalCase::Exit::BySignal;
constexpr auto kWind = ProgramSignalCase::Program::Wind;
constexpr auto kWindow = ProgramSignalCase::Program::Window;
constexpr auto kBox = ProgramSignalCase::Machine::StepBox;
constexpr auto kFile = ProgramSignalCase::Machine::RegisterFile;
using Attack = ProgramSignalCase::Attack;

// Every signal that would end the programs, with the exit each should make.
const ProgramSignalCase kCases[] = {
    // The ordinary shut-down: cut off by a signal, said by 128 + its number.
    {kWind, SIGTERM, kCode, 128 + SIGTERM},
    {kWind, SIGINT, kCode, 128 + SIGINT},
    {kWind, SIGHUP, kCode, 128 + SIGHUP},
    // Coils off, then the signal's own end.
    {kWind, SIGSEGV, kBySignal, 0},
    {kWind, SIGABRT, kBySignal, 0},
    {kWind, SIGQUIT, kBySignal, 0},
    {kWind, SIGUSR1, kBySignal, 0},
    {kWind, SIGUSR2, kBySignal, 0},
    {kWind, SIGALRM, kBySignal, 0},
    {kWind, SIGXCPU, kBySignal, 0},
    {kWind, SIGTRAP, kBySignal, 0},
    {kWind, SIGSYS, kBySignal, 0},
    {kWind, SIGVTALRM, kBySignal, 0},
    {kWind, SIGPROF, kBySignal, 0},
    {kWind, SIGSTKFLT, kBySignal, 0},
    {kWind, SIGPWR, kBySignal, 0},
    {kWind, SIGRTMIN + 3, kBySignal, 0},
    // Nothing in the program can run: its guard switches the coils off.
    {kWind, SIGKILL, kBySignal, 0},
    // The window program: a shut-down signal closes the window (exit 0); the others as the
    // headless winder.
    {kWindow, SIGTERM, kCode, 0},
    {kWindow, SIGINT, kCode, 0},
    {kWindow, SIGSEGV, kBySignal, 0},
    {kWindow, SIGQUIT, kBySignal, 0},
    {kWindow, SIGUSR1, kBySignal, 0},
    {kWindow, SIGKILL, kBySignal, 0},
    // The step box: each way the lines go off there (the shut-down's own close, the crash
    // handler's emergency stop, the guard), through both programs.
    {kWind, SIGTERM, kCode, 128 + SIGTERM, kBox},
    {kWind, SIGSEGV, kBySignal, 0, kBox},
    {kWind, SIGKILL, kBySignal, 0, kBox},
    {kWindow, SIGTERM, kCode, 0, kBox},
    {kWindow, SIGKILL, kBySignal, 0, kBox},
    // Program and guard killed: the box's watchdog is the last resort.
    {kWind, SIGKILL, kBySignal, 0, kBox, true},
    // The guard killed alone: the program starts a new one, which switches the coils off when
    // the program is killed in its turn.
    {kWind, SIGKILL, kBySignal, 0, ProgramSignalCase::Machine::RegisterFile, false, true},
    {kWindow, SIGKILL, kBySignal, 0, ProgramSignalCase::Machine::RegisterFile, false, true},
    {kWind, SIGKILL, kBySignal, 0, kBox, false, true},
    // The guards live in a session of their own: a kill of the program's whole process group
    // leaves them to switch the coils off.
    {kWind, SIGKILL, kBySignal, 0, kFile, false, false, Attack::WholeGroup},
    {kWindow, SIGKILL, kBySignal, 0, kFile, false, false, Attack::WholeGroup},
    {kWind, SIGTERM, kCode, 128 + SIGTERM, kFile, false, false, Attack::WholeGroup},
    {kWind, SIGKILL, kBySignal, 0, kBox, false, false, Attack::WholeGroup},
    // A guard's death leaves the port watched: the program killed a moment after it.
    {kWind, SIGKILL, kBySignal, 0, kFile, false, false, Attack::JustAfterAGuard, 0},
    {kWind, SIGKILL, kBySignal, 0, kFile, false, false, Attack::JustAfterAGuard, 1},
    {kWind, SIGKILL, kBySignal, 0, kFile, false, false, Attack::JustAfterAGuard, 2},
    {kWindow, SIGKILL, kBySignal, 0, kFile, false, false, Attack::JustAfterAGuard, 0},
    // New guards that die as they start: the program says so and keeps trying.
    {kWind, SIGKILL, kBySignal, 0, kFile, false, false, Attack::NewGuardsKilledWhileStarting, 300},
    {kWindow, SIGKILL, kBySignal, 0, kFile, false, false, Attack::NewGuardsKilledWhileStarting,
     300},
};

// The window program as main() starts it: the coil guard first, then the application on Qt's
// offscreen platform with the signal handling of the program, the agreement accepted, and the
// calculation, build command and keys handed to it directly, since no operator clicks here.
[[noreturn]] void runWindowProgramChild(const std::string& port_choice, const std::string& home) {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    // A journal of its own too: a window program winding beside another test's (ctest runs them
    // at once) would otherwise find the journal held and stop to say so with a box.
    setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    startCoilGuard();
    setCoilGuardProgram(KELDRAVOST_BINARY);  // a new guard: the program's, not the test's
    leaveContinueSignalToTheSteppingThread();
    int argc = 1;
    char name[] = "keldravost";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    installCrashHandlers();
    int exit_code = 0;
    {
        WindowProgramOptions options;
        options.port_choice = port_choice;
        WindowProgram program(options);
        QObject::connect(&program, &WindowProgram::finished, &application, &QApplication::exit);
        program.endOnShutdownSignals();
        program.start();
        program.splash()->accept();
        using Kind = EngineCommand::Kind;
        // The saved defaults: 1760 turns at 3 ms, a wind of minutes.
        program.engine()->post({Kind::Calculate, 0, defaultEntries()});
        program.engine()->post({Kind::Build, 0, {}});
        program.engine()->post({Kind::Key, 'H', {}});
        program.engine()->post({Kind::Key, 'S', {}});
        exit_code = QApplication::exec();
        // The program goes (and closes its port) before its guard is released, as in main().
    }
    releaseCoilGuard();
    _exit(exit_code);
}

}  // namespace

std::vector<ProgramSignalCase> programSignalCases(ProgramSignalCase::Machine machine) {
    std::vector<ProgramSignalCase> cases;
    std::copy_if(std::begin(kCases), std::end(kCases), std::back_inserter(cases),
                 [machine](const ProgramSignalCase& c) { return c.machine == machine; });
    return cases;
}

std::string programSignalCaseName(const testing::TestParamInfo<ProgramSignalCase>& info) {
    const ProgramSignalCase& c = info.param;
    const int n = c.signal_number;
    std::string name = c.program == ProgramSignalCase::Program::Window ? "window_" : "wind_";
    name += n >= SIGRTMIN ? std::string("RTMIN_3") : std::string(sigabbrev_np(n));
    if (c.guard_killed_too) {
        name += "_guard_too";
    }
    if (c.guard_replaced_first) {
        name += "_after_a_new_guard";
    }
    switch (c.attack) {
        case Attack::None:
            break;
        case Attack::WholeGroup:
            name += "_whole_group";
            break;
        case Attack::JustAfterAGuard:
            name += "_" + std::to_string(c.attack_ms) + "ms_after_a_guard";
            break;
        case Attack::NewGuardsKilledWhileStarting:
            name += "_new_guards_killed_as_they_start";
            break;
    }
    return name;
}

pid_t startSignalledProgram(ProgramSignalCase::Program program, const std::string& port_choice,
                            const std::string& window_home, const std::string& stderr_path) {
    const pid_t child = fork();
    if (child != 0) {
        return child;
    }
    if (!stderr_path.empty() && std::freopen(stderr_path.c_str(), "w", stderr) == nullptr) {
        _exit(92);
    }
    // Dying by SIGSEGV and friends is the point here; no core files for it.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    setpgid(0, 0);
    if (program == ProgramSignalCase::Program::Window) {
        runWindowProgramChild(port_choice, window_home);
    }
    // Enough turns, slowly enough, that the wind is still going when the signal comes.
    execl(KELDRAVOST_BINARY, KELDRAVOST_BINARY, "wind", "--port", port_choice.c_str(), "--core",
          "0.5", "--length", "1", "--gauge", "30", "--turns", "5000", "--delay", "5", "--keys",
          "H S", static_cast<char*>(nullptr));
    _exit(91);
}

std::string makeWindowHome() {
    char pattern[] = "/tmp/keldravost-signalled-window-XXXXXX";
    return mkdtemp(pattern) != nullptr ? std::string(pattern) : std::string();
}

namespace {

constexpr const char* kGuardName = "keldravost-grd";

struct ChildProcess {
    pid_t pid;
    std::string name;  // a guard names itself once it has started, before it says it is ready
};

struct ProcessStat {
    char state = 0;  // R, S, D, T (stopped), Z (ended, not yet waited for), ...
    pid_t parent = -1;
    std::string name;
};

// A process's /proc stat, or nothing once it has gone. A process may end between the listing
// and the read, which then fails (ESRCH): the stream's getline takes that as a failed read,
// where reading its buffer would throw.
std::optional<ProcessStat> readStat(const std::filesystem::path& process_dir) {
    std::ifstream stat(process_dir / "stat");
    std::string text;
    if (!std::getline(stat, text)) {
        return std::nullopt;
    }
    // "pid (name) state ppid ...": the name may hold anything, so read from its last ')'.
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return std::nullopt;
    }
    ProcessStat read;
    read.name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 1));
    rest >> read.state >> read.parent;
    return read;
}

std::vector<ChildProcess> childrenOf(pid_t program) {
    std::vector<ChildProcess> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;  // not a process
        }
        const std::optional<ProcessStat> stat = readStat(entry.path());
        if (stat && stat->parent == program) {
            found.push_back({static_cast<pid_t>(std::stol(pid)), stat->name});
        }
    }
    return found;
}

// Kills a child of the program; true when it had not started yet (no guard's name). It is
// stopped first and its name read only once it stands still: a look at a running child may say
// "starting" and, on a loaded machine, the guard be started and ready by the time the kill
// comes, which the program rightly takes for a guard that ended on its own.
bool killedWhileStarting(pid_t pid) {
    kill(pid, SIGSTOP);
    const std::filesystem::path dir = "/proc/" + std::to_string(pid);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::optional<ProcessStat> stat = readStat(dir);
    while (stat && stat->state != 'T' && stat->state != 'Z' &&
           std::chrono::steady_clock::now() < give_up) {
        usleep(100);
        stat = readStat(dir);
    }
    kill(pid, SIGKILL);
    return stat && stat->state == 'T' && stat->name != kGuardName;
}

bool among(const std::vector<pid_t>& pids, pid_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// Kills every guard of program, and every child it starts after them for the time given, and
// for as long as it takes to kill one of those before it has started (on a loaded machine the
// program may take longer to start one, or one may start between two looks); then waits until
// it has a guard again that nobody killed. False when none came.
bool killNewGuardsAsTheyStart(pid_t program, std::chrono::milliseconds how_long) {
    std::vector<pid_t> killed = coilGuardsOf(program);
    if (killed.empty()) {
        return false;
    }
    bool one_killed_while_starting = false;
    const auto start = std::chrono::steady_clock::now();
    const auto at_most = start + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < start + how_long ||
           (!one_killed_while_starting && std::chrono::steady_clock::now() < at_most)) {
        for (const ChildProcess& child : childrenOf(program)) {
            if (among(killed, child.pid)) {
                kill(child.pid, SIGKILL);
                continue;
            }
            killed.push_back(child.pid);
            one_killed_while_starting = killedWhileStarting(child.pid) || one_killed_while_starting;
        }
        usleep(100);
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
        for (const pid_t guard : coilGuardsOf(program)) {
            if (!among(killed, guard)) {
                return true;
            }
        }
        usleep(1000);
    }
    return false;
}

}  // namespace

std::vector<pid_t> coilGuardsOf(pid_t program) {
    std::vector<pid_t> guards;
    for (const ChildProcess& child : childrenOf(program)) {
        if (child.name == kGuardName) {
            guards.push_back(child.pid);
        }
    }
    return guards;
}

void signalAsTheCaseSays(const ProgramSignalCase& c, pid_t program) {
    switch (c.attack) {
        case Attack::None:
            kill(program, c.signal_number);
            return;
        case Attack::WholeGroup:
            // The program leads a process group of its own (startSignalledProgram).
            kill(-program, c.signal_number);
            return;
        case Attack::JustAfterAGuard: {
            const pid_t guard = coilGuardOf(program);
            ASSERT_GT(guard, 0) << "the program has no coil guard";
            kill(guard, SIGKILL);
            if (c.attack_ms > 0) {
                usleep(static_cast<useconds_t>(c.attack_ms) * 1000);
            }
            kill(program, c.signal_number);
            return;
        }
        case Attack::NewGuardsKilledWhileStarting:
            ASSERT_TRUE(killNewGuardsAsTheyStart(program, std::chrono::milliseconds(c.attack_ms)))
                << "no coil guard came back";
            kill(program, c.signal_number);
            return;
    }
}
pid_t coilGuardOf(pid_t program) {
    const std::vector<pid_t> guards = coilGuardsOf(program);
    return guards.empty() ? -1 : guards.front();
}

pid_t killTheGuardAndAwaitItsSuccessor(pid_t program) {
    const std::vector<pid_t> before = coilGuardsOf(program);
    if (before.empty()) {
        return -1;
    }
    kill(before.front(), SIGKILL);
    // A guard child that was not there before is the new one.
    for (int attempt = 0; attempt < 5000; ++attempt) {
        for (const pid_t guard : coilGuardsOf(program)) {
            if (std::find(before.begin(), before.end(), guard) == before.end()) {
                return guard;
            }
        }
        usleep(1000);
    }
    return -1;
}

void expectEndedAsTheCaseSays(const ProgramSignalCase& c, int status) {
    if (c.exit == ProgramSignalCase::Exit::Code) {
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), c.code);
    } else {
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal_number);
    }
}

}  // namespace keldravost
