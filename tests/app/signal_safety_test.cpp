#include "app/signal_safety.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "port/register_file_port.h"

#include "register_file_lines.h"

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
        path_ = testing::TempDir() + "signal_safety_" + name;
        unlink(path_.c_str());
    }
    void TearDown() override { unlink(path_.c_str()); }

    pid_t start(Child kind) {
        const pid_t child = fork();
        if (child == 0) {
            runChild(path_, kind);
        }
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
    static int waitFor(pid_t child) {
        int status = 0;
        for (int attempt = 0; attempt < 30000; ++attempt) {
            if (waitpid(child, &status, WNOHANG) == child) {
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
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

// The same through the headless winder itself, as a user ends it over ssh.
class WindCommandSignalled : public CoilsOffOnExit, public testing::WithParamInterface<SignalCase> {
  protected:
    pid_t startWind() {
        const pid_t child = fork();
        if (child == 0) {
            const rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            const std::string port = "file:" + path_;
            // Enough turns, slowly enough, that the wind is still going when the signal comes.
            execl(KELDRAVOST_BINARY, KELDRAVOST_BINARY, "wind", "--port", port.c_str(), "--core",
                  "0.5", "--length", "1", "--gauge", "30", "--turns", "5000", "--delay", "5",
                  "--keys", "H S", static_cast<char*>(nullptr));
            _exit(91);
        }
        return child;
    }
};

TEST_P(WindCommandSignalled, LeavesTheCoilsOff) {
    const auto& c = GetParam();
    const pid_t child = startWind();
    ASSERT_GT(child, 0);
    ASSERT_TRUE(waitUntilWinding());

    kill(child, c.signal_number);
    expectEndedAsTheSignalAsks(c, waitFor(child));
    EXPECT_EQ(dataRegister(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, WindCommandSignalled,
                         testing::Values(SignalCase{SIGTERM, Child::Winds, true},
                                         SignalCase{SIGINT, Child::Winds, true},
                                         SignalCase{SIGSEGV, Child::Winds, false},
                                         SignalCase{SIGABRT, Child::Winds, false}),
                         caseName);

}  // namespace
}  // namespace keldravost
