#include "app/signal_safety.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "port/register_file_port.h"

#include "program_run.h"
#include "register_file_lines.h"
#include "signalled_programs.h"

namespace keldravost {
namespace {

// Each case runs a child process that winds onto a register file, so the coil lines can be read
// after it has gone; the parent signals it mid-wind and reads byte 0 (the data register).

enum class Child {
    Winds,                // winds until a shut-down is requested, then writes 0 and exits 0
    WindsThroughWatcher,  // the same, told by a ShutdownWatcher as the headless winder is
    Hangs,                // takes the shut-down request (and says so with 0xFF) but never ends
    Throws,               // an exception nobody catches, mid-wind
};

[[noreturn]] void runChild(const std::string& path, Child kind) {
    // Dying by SIGSEGV and friends is the point here; no core files for it.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    installCrashHandlers();
    installShutdownSignals();
    auto opened = RegisterFilePort::open(path);
    if (!opened.port) {
        _exit(90);
    }
    Port& port = *opened.port;
    ActivePortRegistration registration(port);

    std::atomic<bool> stop{false};
    std::optional<ShutdownWatcher> watcher;
    if (kind == Child::WindsThroughWatcher) {
        watcher.emplace([&stop] { stop = true; });
    }
    auto stopped = [&] {
        switch (kind) {
            case Child::Winds:
                return shutdownRequested();
            case Child::WindsThroughWatcher:
                return stop.load();
            case Child::Hangs:
            case Child::Throws:
                return false;
        }
        return false;
    };

    constexpr std::int16_t kPhases[] = {0x11, 0x22, 0x44, 0x88};
    for (int step = 0; !stopped(); ++step) {
        const bool hanging = kind == Child::Hangs && shutdownRequested();
        port.out32(0x378, hanging ? 0xFF : kPhases[step % 4]);
        if (kind == Child::Throws && step == 50) {
            // Escaping a thread's function, nobody can catch it (not even the test framework
            // this child was forked from): std::terminate.
            std::thread([] { throw std::runtime_error("mid-wind"); }).join();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    port.out32(0x378, 0);  // the ordinary shut-down's last write
    watcher.reset();
    _exit(0);
}

class CoilsOffOnExit : public testing::Test {
  protected:
    void SetUp() override {
        // The suite's name too: two suites have a test of the same name, and ctest runs them
        // at the same time.
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "_" + test->name();
        for (char& c : name) {
            c = c == '/' ? '_' : c;
        }
        // The process id too: other checkouts on the machine run the same tests at once.
        path_ = testing::TempDir() + "signal_safety_" + std::to_string(getpid()) + "_" + name;
        unlink(path_.c_str());
    }
    void TearDown() override {
        // A case that failed before its signal leaves a child that would wind on for minutes.
        for (const pid_t child : children_) {
            if (kill(child, SIGKILL) == 0) {
                waitpid(child, nullptr, 0);
            }
        }
        unlink(path_.c_str());
    }

    pid_t start(Child kind) {
        const pid_t child = fork();
        if (child == 0) {
            runChild(path_, kind);
        }
        children_.push_back(child);
        return child;
    }

    int dataRegister() const { return registerFileDataLines(path_); }

    // Waits until the child has its coils on, i.e. is winding.
    bool waitUntilWinding() const {
        for (int attempt = 0; attempt < 20000; ++attempt) {
            const int data = dataRegister();
            if (data > 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // The child's wait status. A child that is still there after a generous while is killed,
    // so a fault here fails the test instead of hanging the run.
    int waitFor(pid_t child) {
        int status = 0;
        for (int attempt = 0; attempt < 30000; ++attempt) {
            if (waitpid(child, &status, WNOHANG) == child) {
                std::erase(children_, child);  // reaped: its number may be reused
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        std::erase(children_, child);
        return status;
    }

    // Waits until byte 0 of the register file holds value.
    bool waitForData(int value) const {
        for (int attempt = 0; attempt < 20000; ++attempt) {
            if (dataRegister() == value) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    std::string path_;
    std::vector<pid_t> children_;  // started; killed at the end if still there
};

struct SignalCase {
    int signal_number;
    Child child;
    bool exits_cleanly;  // exit status 0; otherwise dies by the signal
};

// A shut-down signal ends the program as a close would (exit 0); a fatal one still kills it.
void expectEndedAsTheSignalAsks(const SignalCase& c, int status) {
    if (c.exits_cleanly) {
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal_number);
    }
}

std::string caseName(const testing::TestParamInfo<SignalCase>& info) {
    std::string name = sigabbrev_np(info.param.signal_number);
    if (info.param.child == Child::WindsThroughWatcher) {
        name += "_watcher";
    }
    return name;
}

class SignalMidWind : public CoilsOffOnExit, public testing::WithParamInterface<SignalCase> {};

TEST_P(SignalMidWind, LeavesTheCoilsOff) {
    const auto& c = GetParam();
    const pid_t child = start(c.child);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(waitUntilWinding());

    kill(child, c.signal_number);
    expectEndedAsTheSignalAsks(c, waitFor(child));
    EXPECT_EQ(dataRegister(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalMidWind,
                         testing::Values(SignalCase{SIGTERM, Child::Winds, true},
                                         SignalCase{SIGINT, Child::Winds, true},
                                         SignalCase{SIGHUP, Child::Winds, true},
                                         SignalCase{SIGTERM, Child::WindsThroughWatcher, true},
                                         SignalCase{SIGSEGV, Child::Winds, false},
                                         SignalCase{SIGABRT, Child::Winds, false},
                                         SignalCase{SIGBUS, Child::Winds, false},
                                         SignalCase{SIGFPE, Child::Winds, false},
                                         SignalCase{SIGILL, Child::Winds, false}),
                         caseName);

TEST_F(CoilsOffOnExit, AnUncaughtExceptionSwitchesTheCoilsOffAndAborts) {
    const pid_t child = start(Child::Throws);
    ASSERT_GT(child, 0);
    const int status = waitFor(child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_EQ(dataRegister(), 0);
}

// Which signals a thread of this process blocks, from /proc (SigBlk, in hex).
std::uint64_t blockedSignals(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0) {
            return std::stoull(line.substr(7), nullptr, 16);
        }
    }
    return 0;
}

bool blocks(std::uint64_t mask, int signal_number) {
    return (mask >> (signal_number - 1) & 1U) != 0;
}

// The continue signal's handler runs on the stepping thread and on no other, so after an
// uncatchable stop the stepping loop has counted the continuation before it runs another line
// (counted on another thread, it could come after the loop's next write, to a step box that
// switched itself off meanwhile). Every other thread blocks it, the signal watcher's included;
// the stepping thread still blocks the signals whose handlers switch the coils off.
TEST_F(CoilsOffOnExit, OnlyTheSteppingThreadTakesTheContinueSignal) {
    const pid_t child = fork();
    if (child == 0) {
        leaveContinueSignalToTheSteppingThread();  // as main() does
        installCrashHandlers();
        LineGate gate;
        ActiveLineGateRegistration registration(gate);
        sigset_t shutdown;
        sigemptyset(&shutdown);
        sigaddset(&shutdown, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &shutdown, nullptr);  // the watcher shows it has begun
        ShutdownWatcher watcher([] {});
        std::atomic<bool> done{false};
        std::atomic<pid_t> stepping{0};
        std::thread other([&] {
            while (!done.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::thread stepper([&] {
            const AsynchronousSignalsBlocked blocked;
            stepping.store(gettid());
            while (!done.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        auto tasks = [] {
            std::vector<pid_t> tids;
            for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
                tids.push_back(std::stoi(entry.path().filename().string()));
            }
            return tids;
        };
        auto watcherBegun = [&] {
            for (const pid_t tid : tasks()) {
                if (!blocks(blockedSignals(tid), SIGTERM)) {
                    return true;
                }
            }
            return false;
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((stepping.load() == 0 || !watcherBegun()) &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        int code = stepping.load() == 0 || !watcherBegun() ? 10 : 0;
        for (const pid_t tid : tasks()) {
            const std::uint64_t mask = blockedSignals(tid);
            if (tid == stepping.load()) {
                code = code != 0                ? code
                       : blocks(mask, SIGCONT)  ? 11
                       : !blocks(mask, SIGTSTP) ? 12
                                                : 0;
            } else if (code == 0 && !blocks(mask, SIGCONT)) {
                code = 13;
            }
        }
        kill(getpid(), SIGCONT);
        while (gate.reopenings() == 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (code == 0 && gate.reopenings() != 1) {
            code = 14;
        }
        done.store(true);
        other.join();
        stepper.join();
        _exit(code);
    }
    children_.push_back(child);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    // 11: the stepping thread blocks it; 12: it lets Ctrl+Z's handler in; 13: another
    // thread takes it; 14: nobody took it.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(CoilsOffOnExit, ASecondInterruptEndsAShutDownThatHangs) {
    const pid_t child = start(Child::Hangs);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(waitUntilWinding());
    kill(child, SIGINT);
    // The first request is taken but never acted on; the coils stay on.
    ASSERT_TRUE(waitForData(0xFF));
    kill(child, SIGINT);
    const int status = waitFor(child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(dataRegister(), 0);
}

// The same through the programs themselves (the headless winder as a user ends it over ssh, and
// the window program): every signal that would end or stop them, with the exit each should make
// and the lines afterwards. "Afterwards" is once nobody holds the register file any more: the
// program and its coil guard have both let go of the file's lock, and the guard writes before it
// lets go.
class SignalledProgram : public CoilsOffOnExit,
                         public testing::WithParamInterface<ProgramSignalCase> {
  protected:
    pid_t startProgram(ProgramSignalCase::Program program, const std::string& stderr_path = {}) {
        if (program == ProgramSignalCase::Program::Window && window_home_.empty()) {
            window_home_ = makeWindowHome();
        }
        const pid_t child =
            startSignalledProgram(program, "file:" + path_, window_home_, stderr_path);
        children_.push_back(child);
        return child;
    }

    // Waits until no process holds the register file: true once it could be locked.
    bool waitUntilReleased() const {
        const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        bool released = false;
        for (int attempt = 0; attempt < 30000 && !released; ++attempt) {
            released = flock(fd, LOCK_EX | LOCK_NB) == 0;
            if (!released) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        close(fd);
        return released;
    }

    // The program ends with exit_code, and the lines are off once nobody holds the file.
    void expectExitAndTheCoilsOff(pid_t child, int exit_code) {
        const int status = waitFor(child);
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), exit_code);
        ASSERT_TRUE(waitUntilReleased());
        EXPECT_EQ(dataRegister(), 0);
    }

    void TearDown() override {
        CoilsOffOnExit::TearDown();
        unlink((path_ + ".stderr").c_str());
        if (!window_home_.empty()) {
            std::filesystem::remove_all(window_home_);
        }
    }

    std::string window_home_;
};

TEST_P(SignalledProgram, LeavesTheCoilsOff) {
    const auto& c = GetParam();
    const std::string said = path_ + ".stderr";
    const pid_t child = startProgram(c.program, said);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(waitUntilWinding());
    if (c.guard_replaced_first) {
        const pid_t old_guard = coilGuardOf(child);
        const pid_t new_guard = killTheGuardAndAwaitItsSuccessor(child);
        ASSERT_GT(new_guard, 0) << "no new coil guard";
        // Said once the new guard is ready, and before the program is killed in its turn.
        const std::string note = "the coil guard (process " + std::to_string(old_guard) +
                                 ") ended on its own (killed by SIGKILL); a new one (process " +
                                 std::to_string(new_guard) + ") watches the port again";
        std::string text;
        for (int attempt = 0; attempt < 5000 && text.find(note) == std::string::npos; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            text = readWholeFile(said);
        }
        EXPECT_NE(text.find(note), std::string::npos) << text;
        ASSERT_TRUE(waitUntilWinding());
    }

    signalAsTheCaseSays(c, child);
    expectEndedAsTheCaseSays(c, waitFor(child));
    ASSERT_TRUE(waitUntilReleased()) << "the register file is still held";
    EXPECT_EQ(dataRegister(), 0);
    if (c.attack == ProgramSignalCase::Attack::NewGuardsKilledWhileStarting) {
        // Told when the first new guard could not be started, and that it keeps trying.
        const std::string text = readWholeFile(said);
        EXPECT_NE(text.find("no new guard could be started"), std::string::npos) << text;
        EXPECT_NE(text.find("tries again"), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalledProgram,
    testing::ValuesIn(programSignalCases(ProgramSignalCase::Machine::RegisterFile)),
    programSignalCaseName);

constexpr auto kWind = ProgramSignalCase::Program::Wind;
constexpr auto kWindow = ProgramSignalCase::Program::Window;

// A reader that went away (SIGPIPE) or a file size limit (SIGXFSZ) does not end a wind, and Ctrl+Z
// stops it with the coils off; after fg it winds on, ramping up afresh.
TEST_F(SignalledProgram, APipeSignalIsIgnoredAndAStopSwitchesTheCoilsOffUntilContinued) {
    const struct {
        ProgramSignalCase::Program program;
        int exit_on_term;  // SIGTERM afterwards: the wind says it was cut off, the window closes
    } cases[] = {{kWind, 128 + SIGTERM}, {kWindow, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program == kWind ? "wind" : "window");
        const pid_t child = startProgram(c.program);
        ASSERT_GT(child, 0);
        ASSERT_TRUE(waitUntilWinding());

        kill(child, SIGPIPE);
        kill(child, SIGXFSZ);
        int status = 0;
        kill(child, SIGTSTP);
        ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
        ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status;
        EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
        EXPECT_EQ(dataRegister(), 0) << "stopped with a coil on";
        // Stopped beyond the coil guard's grace: the program switched its coils off itself, so
        // the guard leaves the stop alone and the wind goes on after fg.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        kill(child, SIGCONT);
        EXPECT_TRUE(waitUntilWinding()) << "did not wind on after SIGCONT";
        kill(child, SIGTERM);
        expectExitAndTheCoilsOff(child, c.exit_on_term);
    }
}

// SIGSTOP, which no handler sees, with the coils on: the coil guard switches them off after a
// short grace, and the program, continued, finds its wind paused and says why instead of winding
// on with motors that lost their holding current. The headless winder ends there, paused, with
// its exit code for it; the window stays paused until the operator's C.
TEST_F(SignalledProgram, AStopNoHandlerSeesHasTheGuardSwitchTheCoilsOffAndTheWindStaysPaused) {
    const struct {
        ProgramSignalCase::Program program;
        // The wind ends paused by itself, with its exit code for that; the window, paused, is
        // closed by SIGTERM.
        int exit_code;
    } cases[] = {{kWind, 5}, {kWindow, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program == kWind ? "wind" : "window");
        const std::string said = path_ + ".stderr";
        const pid_t child = startProgram(c.program, said);
        ASSERT_GT(child, 0);
        ASSERT_TRUE(waitUntilWinding());

        kill(child, SIGSTOP);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
        ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status;
        EXPECT_TRUE(waitForData(0)) << "stopped with a coil on";
        // Stopped well beyond the guard's grace, as an operator who forgot it would.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(dataRegister(), 0);

        kill(child, SIGCONT);
        // Continued, it writes no coil again by itself.
        bool coil_on = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < until && !coil_on) {
            coil_on = dataRegister() != 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(coil_on) << "wound on by itself after SIGCONT";
        if (c.program == kWindow) {
            kill(child, SIGTERM);
        }
        expectExitAndTheCoilsOff(child, c.exit_code);
        if (c.program == kWind) {
            // Ended paused by itself, and said so.
            const std::string text = readWholeFile(said);
            EXPECT_NE(text.find("paused at turn"), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace keldravost
