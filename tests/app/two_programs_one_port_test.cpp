// Two programs on one port: a headless winder drives a register file, and a second program
// started on the same file must be turned away at once with a message that says why, while the
// first winds on undisturbed. Two programs writing coil bytes to one machine would tear each
// other's phase sequences apart; waiting for the port instead would look like a hang.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "program_children.h"
#include "register_file_lines.h"

namespace keldravost {
namespace {

bool windCommandExists() {
    const std::string command = std::string(KELDRAVOST_BINARY) + " wind --help >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

class TwoProgramsOnOnePort : public testing::Test {
  protected:
    void SetUp() override {
        if (!windCommandExists()) {
            GTEST_SKIP() << "this build has no wind command";
        }
        char pattern[] = "/tmp/keldravost_two_programs_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        port_path_ = dir_ + "/lines";
    }

    void TearDown() override {
        programs_.killAll();
        if (!dir_.empty()) {
            const std::string command = "rm -rf '" + dir_ + "'";
            [[maybe_unused]] const int ignored = std::system(command.c_str());
        }
    }

    // The program with the given arguments, its home and settings in the test's folder, its
    // standard output and error into the file named output_name.
    pid_t start(const std::vector<std::string>& args, const std::string& output_name) {
        return programs_.start(
            args,
            {"HOME=" + dir_, "XDG_CONFIG_HOME=" + dir_ + "/config", "QT_QPA_PLATFORM=offscreen"},
            dir_ + "/" + output_name);
    }

    // The exit status once the child has ended, or nothing if it is still running after
    // patience; a child that ends is no longer ours to kill.
    std::optional<int> waitFor(pid_t child, std::chrono::seconds patience) {
        return programs_.waitFor(child, patience);
    }

    bool stillRunning(pid_t child) {
        int status = 0;
        return waitpid(child, &status, WNOHANG) == 0;
    }

    int dataLines() const { return registerFileDataLines(port_path_); }

    // Waits until the lines carry a coil byte that differs from avoid (so the motors step).
    bool waitForCoilsOtherThan(int avoid) const {
        for (int attempt = 0; attempt < 20000; ++attempt) {
            const int data = dataLines();
            if (data > 0 && data != avoid) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    std::string readFile(const std::string& name) const {
        std::ifstream in(dir_ + "/" + name);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // A coil slow enough (many turns, 5 ms a step) to be winding still when the second comes.
    std::vector<std::string> slowWind() const {
        return {"wind",    "--port",  "file:" + port_path_,
                "--core",  "0.5",     "--length",
                "1",       "--gauge", "30",
                "--turns", "5000",    "--delay",
                "5",       "--keys",  "H S"};
    }

    std::string dir_;
    std::string port_path_;
    ProgramChildren programs_;
};

struct SecondProgram {
    const char* name;
    std::vector<std::string> args;  // after the program name; the port is added at the end
};

class SecondProgramOnTheSamePort : public TwoProgramsOnOnePort,
                                   public testing::WithParamInterface<SecondProgram> {};

TEST_P(SecondProgramOnTheSamePort, IsRefusedAtOnceWhileTheFirstWindsOn) {
    const pid_t first = start(slowWind(), "first.out");
    ASSERT_GT(first, 0);
    ASSERT_TRUE(waitForCoilsOtherThan(-1)) << "the first program never energised the coils";

    std::vector<std::string> args = GetParam().args;
    args.push_back("--port");
    args.push_back("file:" + port_path_);
    const pid_t second = start(args, "second.out");
    ASSERT_GT(second, 0);
    // Not a measure of speed: a generous bound that tells a refusal from a wait on the lock.
    const std::optional<int> status = waitFor(second, std::chrono::seconds(30));
    ASSERT_TRUE(status) << "the second program waits for the port instead of refusing it";
    ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_NE(WEXITSTATUS(*status), 0);
    const std::string message = readFile("second.out");
    EXPECT_NE(message.find("is in use by another program"), std::string::npos) << message;
    EXPECT_NE(message.find(port_path_), std::string::npos)
        << "the message names no file: " << message;

    // The first is still there and its motors still step.
    ASSERT_TRUE(stillRunning(first)) << readFile("first.out");
    EXPECT_TRUE(waitForCoilsOtherThan(dataLines())) << "the first program stopped winding";

    kill(first, SIGTERM);
    const std::optional<int> first_status = waitFor(first, std::chrono::seconds(30));
    ASSERT_TRUE(first_status) << "the first program did not end on SIGTERM";
    ASSERT_TRUE(WIFEXITED(*first_status)) << "status " << *first_status;
    EXPECT_EQ(WEXITSTATUS(*first_status), 128 + SIGTERM) << readFile("first.out");
    EXPECT_EQ(dataLines(), 0) << "coils left on";
}

INSTANTIATE_TEST_SUITE_P(Programs, SecondProgramOnTheSamePort,
                         testing::Values(SecondProgram{"Wind",
                                                       {"wind", "--turns", "200", "--keys", "H S"}},
                                         SecondProgram{"Probe", {"probe"}}),
                         [](const testing::TestParamInfo<SecondProgram>& param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace keldravost
