// A wind killed outright (kill -9: no handler runs, nothing is flushed by the program) at
// random moments, and taken up again from its journal each time: the turn offered is the last
// full turn that reached the machine (within one, since the journal is written once a turn),
// and the rest of the coil written after resuming is, byte for byte, what the uninterrupted
// wind writes from that turn on, after a fresh soft start. The killed winds run on the
// machine's own clock on the simulated machine, and their traces are the witness: the program
// writes its trace out after every full turn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_children.h"

namespace keldravost {
namespace {

// 9 turns a layer, 4 layers, 36 turns; 2 ms steps, so a turn takes 96 ms after its ramp.
const std::vector<std::string> kCoil = {"--core", "0.25",    "--length", "0.1",     "--gauge",
                                        "32",     "--turns", "40",       "--delay", "2"};
constexpr int kStepsPerTurn = 48;

struct Trace {
    std::vector<std::uint8_t> coil_bytes;  // the writes that are not 0
    std::int64_t first_coil_wait_us = -1;  // from the write before the first of them
};

// Reads FILE.csv as far as whole lines go (a killed program may leave half a line).
Trace readTrace(const std::string& csv) {
    std::ifstream in(csv);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Trace trace;
    std::istringstream lines(text.substr(0, text.rfind('\n') + 1));
    std::string line;
    std::getline(lines, line);  // header
    std::int64_t previous_us = 0;
    while (std::getline(lines, line)) {
        const auto comma = line.find(',');
        if (comma == std::string::npos) {
            continue;
        }
        const std::int64_t time_us = std::stoll(line.substr(0, comma));
        const int data = std::stoi(line.substr(comma + 1));
        if (data != 0) {
            if (trace.coil_bytes.empty()) {
                trace.first_coil_wait_us = time_us - previous_us;
            }
            trace.coil_bytes.push_back(static_cast<std::uint8_t>(data));
        }
        previous_us = time_us;
    }
    return trace;
}

class ResumeAfterKill : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/keldravost_resume_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }

    void TearDown() override {
        programs_.killAll();
        const std::string command = "rm -rf '" + dir_ + "'";
        [[maybe_unused]] const int ignored = std::system(command.c_str());
    }

    // The program with its home, settings and journal in the test's folder; standard output
    // and error into the file output_name.
    pid_t start(std::vector<std::string> args, const std::string& output_name) {
        return programs_.start(std::move(args),
                               {"HOME=" + dir_, "XDG_CONFIG_HOME=" + dir_ + "/config",
                                "XDG_STATE_HOME=" + dir_ + "/state"},
                               file(output_name));
    }

    // The exit status, or nothing when the child still runs after patience.
    std::optional<int> waitFor(pid_t child, std::chrono::seconds patience) {
        return programs_.waitFor(child, patience);
    }

    std::string file(const std::string& name) const { return dir_ + "/" + name; }

    std::string output(const std::string& name) const {
        std::ifstream in(file(name));
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string dir_;
    ProgramChildren programs_;
};

TEST_F(ResumeAfterKill, OffersTheLastTurnWoundAndWindsTheRestAsTheWholeWindWould) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    std::vector<std::string> whole_args = {"wind", "--dry-run", "--trace", file("whole")};
    whole_args.insert(whole_args.end(), kCoil.begin(), kCoil.end());
    const pid_t whole_run = start(whole_args, "whole.out");
    ASSERT_EQ(waitFor(whole_run, std::chrono::seconds(60)), std::optional<int>(0))
        << output("whole.out");
    const Trace whole = readTrace(file("whole.csv"));
    ASSERT_EQ(whole.coil_bytes.size(), 36U * kStepsPerTurn);

    // Three kills: in the first layer, then in later ones, the carriage going either way.
    int done = 0;
    for (int segment = 0; segment < 3; ++segment) {
        SCOPED_TRACE("segment " + std::to_string(segment));
        const std::string name = "segment" + std::to_string(segment);
        std::vector<std::string> args = {"wind", "--port", "sim", "--trace", file(name)};
        if (segment == 0) {
            args.insert(args.end(), kCoil.begin(), kCoil.end());
        } else {
            args.insert(args.begin() + 1, "--resume");
        }
        const pid_t winder = start(args, name + ".out");
        ASSERT_GT(winder, 0);
        // Wait for a few turns (however long the machine takes), then a little into the next.
        const int turns_wanted = 1 + static_cast<int>(random() % 5);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (readTrace(file(name + ".csv")).coil_bytes.size() <
               static_cast<std::size_t>(turns_wanted * kStepsPerTurn)) {
            ASSERT_LT(std::chrono::steady_clock::now(), give_up) << output(name + ".out");
            int status = 0;
            ASSERT_EQ(waitpid(winder, &status, WNOHANG), 0)
                << "the wind ended by itself: " << output(name + ".out");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 90));
        ASSERT_EQ(kill(winder, SIGKILL), 0);
        const std::optional<int> status = waitFor(winder, std::chrono::seconds(10));
        ASSERT_TRUE(status.has_value());
        ASSERT_TRUE(WIFSIGNALED(*status));

        const int wound = done + static_cast<int>(readTrace(file(name + ".csv")).coil_bytes.size() /
                                                  kStepsPerTurn);

        // What a start now offers, rehearsed: the journal is only read.
        const std::string check = "check" + std::to_string(segment);
        const pid_t rehearsal =
            start({"wind", "--resume", "--dry-run", "--trace", file(check)}, check + ".out");
        ASSERT_EQ(waitFor(rehearsal, std::chrono::seconds(60)), std::optional<int>(0))
            << output(check + ".out");
        std::smatch offer;
        const std::string said = output(check + ".out");
        ASSERT_TRUE(std::regex_search(said, offer, std::regex("after turn ([0-9]+) of 36, layer")))
            << said;
        const int offered = std::stoi(offer[1]);
        EXPECT_LE(std::abs(offered - wound), 1) << "offered " << offered << ", wound " << wound;
        EXPECT_GE(offered, done);

        const Trace rest = readTrace(file(check + ".csv"));
        const std::vector<std::uint8_t> expected(
            whole.coil_bytes.begin() + static_cast<std::ptrdiff_t>(offered) * kStepsPerTurn,
            whole.coil_bytes.end());
        EXPECT_EQ(rest.coil_bytes, expected);
        // The restart ramp: 2 ms * e^5.4 before the first coil byte.
        EXPECT_EQ(rest.first_coil_wait_us, 443000);
        done = offered;
    }
}

}  // namespace
}  // namespace keldravost
