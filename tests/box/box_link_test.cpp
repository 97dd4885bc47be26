// The program's step box back end against the simulated box on a pseudo-terminal, at real-time
// pace: what reaches the box's lines, in what order, and what the operator is told when the box
// cannot be used. Timing is asserted only as ordering and generous bounds (a loaded computer
// may run the simulated box slower than real time); the timing itself is measured in bench/.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/program_run.h"
#include "box/box_frames.h"
#include "box/pty_box.h"
#include "controller/key_script.h"
#include "controller/scripted_wind.h"
#include "engine/engine.h"
#include "port/box_port.h"
#include "port/port_back_ends.h"
#include "support/recording_port.h"

namespace keldravost::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

const std::vector<std::string> kShortCoil = {"--core", "0.25",    "--length", "0.1",     "--gauge",
                                             "30",     "--turns", "10",       "--delay", "1"};

std::filesystem::path scratchDir(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() /
               ("keldravost-box-" + name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::vector<std::uint8_t> traceBytes(const std::filesystem::path& csv) {
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);  // header
    std::vector<std::uint8_t> bytes;
    while (std::getline(in, line)) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(line.find(',') + 1))));
    }
    return bytes;
}

// The byte sequence with repeats folded: what the lines show.
std::vector<std::uint8_t> lineChanges(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> changes;
    std::uint8_t lines = 0;
    for (const std::uint8_t byte : bytes) {
        if (byte != lines) {
            changes.push_back(byte);
            lines = byte;
        }
    }
    return changes;
}

std::vector<std::uint8_t> coilsOf(const std::vector<SimulatedBox::PinChange>& steps) {
    std::vector<std::uint8_t> coils;
    for (const auto& step : steps) {
        coils.push_back(step.coils);
    }
    return coils;
}

// Waits (in real time, generously) until the box's lines satisfy done.
template <typename Done>
bool waitFor(const PtyBox& box, Done done, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done(box)) {
            return true;
        }
        std::this_thread::sleep_for(2ms);
    }
    return done(box);
}

TEST(StepBoxLink, AWindThroughTheBoxPlaysTheDryRunsBytesInOrderAndEndsOff) {
    const auto scratch = scratchDir("wind");
    std::vector<std::string> dry = {"wind", "--dry-run", "--trace", (scratch / "dry").string()};
    dry.insert(dry.end(), kShortCoil.begin(), kShortCoil.end());
    ASSERT_EQ(runKeldravost(dry, scratch).exit_code, 0);

    PtyBox box;
    std::vector<std::string> real = {"wind", "--port", "box:" + box.terminal(), "--trace",
                                     (scratch / "box").string()};
    real.insert(real.end(), kShortCoil.begin(), kShortCoil.end());
    const ProgramRun run = runKeldravost(real, scratch);
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const auto dry_bytes = traceBytes(scratch / "dry.csv");
    ASSERT_GT(dry_bytes.size(), 400u);
    EXPECT_EQ(traceBytes(scratch / "box.csv"), dry_bytes);
    // The box's own pins, recorded by the simulator: every change of the wind, in order.
    waitFor(box,
            [&](const PtyBox& b) { return b.steps().size() >= lineChanges(dry_bytes).size(); });
    EXPECT_EQ(coilsOf(box.steps()), lineChanges(dry_bytes));
    EXPECT_EQ(box.coils(), 0);
    std::filesystem::remove_all(scratch);
}

TEST(StepBoxLink, ProbeReportsTheBoxItsStatusLineAndRoundTrip) {
    const auto scratch = scratchDir("probe");
    PtyBox box;
    const ProgramRun run = runKeldravost({"probe", "--port", "box:" + box.terminal()}, scratch);
    EXPECT_EQ(run.exit_code, 1) << "nothing pulls the status line low: no powered machine";
    EXPECT_THAT(run.out, HasSubstr("firmware:        1.0"));
    EXPECT_THAT(run.out, HasSubstr("protocol:        1"));
    EXPECT_THAT(run.out, HasSubstr("round trip:"));
    EXPECT_THAT(run.out, HasSubstr("horizon:"));
    EXPECT_THAT(run.out, HasSubstr("BAD CONNECTION"));
    std::filesystem::remove_all(scratch);
}

// The window's engine on the box: "P" and "T" typed while winding stop the lines within the
// horizon and one more step, counted in steps the box played after the key was posted (a count
// does not depend on how fast the computer is).
TEST(StepBoxLink, PauseAndEndTakeEffectWithinTheHorizonAndOneStep) {
    PtyBox box;
    BoxPort port(box.terminal());
    ASSERT_TRUE(port.connect()) << port.connectionProblem(0);
    Engine engine(port, port.clock(), "Linux");
    engine.start();
    auto post = [&](EngineCommand::Kind kind, std::int16_t value = 0) {
        EngineCommand command;
        command.kind = kind;
        command.value = value;
        ASSERT_TRUE(engine.post(command));
    };
    post(EngineCommand::Kind::InitialiseConstants);
    post(EngineCommand::Kind::SelectMotorMode, 0);
    EngineCommand calculate;
    calculate.kind = EngineCommand::Kind::Calculate;
    calculate.entries = {"0.25", "1.0", "30", "2000", "1"};
    ASSERT_TRUE(engine.post(calculate));
    post(EngineCommand::Kind::Build);
    post(EngineCommand::Kind::Key, 'H');
    post(EngineCommand::Kind::Key, 'S');

    // Past the start ramp (about 1.2 s at 1 ms): steps a millisecond apart.
    ASSERT_TRUE(waitFor(box, [](const PtyBox& b) { return b.steps().size() > 200; }))
        << port.connectionProblem(0);
    // At 1 ms a step, the horizon is 5 ms: five queued steps, one more sent before the key's
    // yield, and the one playing.
    constexpr std::size_t kMostStepsAfterKey = 5 + 1 + 1;
    for (const char key : {'P', 'T'}) {
        SCOPED_TRACE(std::string("key ") + key);
        if (key == 'T') {
            post(EngineCommand::Kind::Key, 'C');
            const std::size_t resumed_from = box.steps().size();
            ASSERT_TRUE(waitFor(box, [&](const PtyBox& b) {
                return b.steps().size() > resumed_from + 100;
            })) << port.connectionProblem(0);
        }
        // Counted from just after the key is posted: a pause of this thread between posting
        // and counting can only make the count smaller, never flaky.
        post(EngineCommand::Kind::Key, key);
        const std::size_t before = box.steps().size();
        ASSERT_TRUE(waitFor(
            box, [](const PtyBox& b) { return b.coils() == 0; }, 5s));
        const auto steps = box.steps();
        std::size_t first_off = before;
        while (first_off < steps.size() && steps[first_off].coils != 0) {
            ++first_off;
        }
        EXPECT_LE(first_off - before, kMostStepsAfterKey);
        // And they stay off.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(box.coils(), 0);
    }
    engine.shutdown();
    EXPECT_EQ(box.coils(), 0);
}

TEST(StepBoxLink, ABoxThatStopsAnsweringEndsTheWindAndSaysSo) {
    PtyBox box;
    BoxPort port(box.terminal());
    ASSERT_TRUE(port.connect());
    ScriptedWindSetup setup;
    setup.entries = {"0.25", "1.0", "30", "2000", "1"};
    setup.keys = parseKeyScript("H S").keys;
    std::thread freezer([&] {
        waitFor(box, [](const PtyBox& b) { return b.steps().size() > 60; });
        box.freeze(true);
    });
    const ScriptedWindOutcome outcome = runScriptedWind(port, port.clock(), setup);
    freezer.join();
    EXPECT_EQ(outcome.end, WindEnd::Stopped);
    EXPECT_THAT(port.connectionProblem(0), HasSubstr("stopped answering"));
    EXPECT_THAT(port.connectionProblem(0), HasSubstr(box.terminal()));
    EXPECT_THAT(port.connectionProblem(0), HasSubstr("watchdog"));
}

// A pseudo-terminal with a stand-in on the far side instead of the box: it answers whatever
// it is sent with the same bytes, or with nothing.
class FakePeer {
  public:
    explicit FakePeer(std::vector<std::uint8_t> answer = {}) : answer_(std::move(answer)) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master_);
        unlockpt(master_);
        terminal_ = ptsname(master_);
        keep_ = open(terminal_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw{};
        tcgetattr(keep_, &raw);
        cfmakeraw(&raw);
        tcsetattr(keep_, TCSANOW, &raw);
        thread_ = std::thread([this] {
            std::uint8_t bytes[256];
            while (!stop_.load()) {
                pollfd watched{master_, POLLIN, 0};
                if (poll(&watched, 1, 20) > 0 && read(master_, bytes, sizeof bytes) > 0 &&
                    !answer_.empty()) {
                    [[maybe_unused]] const ssize_t n =
                        write(master_, answer_.data(), answer_.size());
                }
            }
        });
    }
    ~FakePeer() {
        stop_.store(true);
        thread_.join();
        close(keep_);
        close(master_);
    }
    const std::string& terminal() const { return terminal_; }

  private:
    std::vector<std::uint8_t> answer_;
    int master_ = -1;
    int keep_ = -1;
    std::string terminal_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(StepBoxLink, ADeviceThatCannotBeABoxIsRefusedNamingItAndTheFix) {
    const auto scratch = scratchDir("refused");
    const auto plain_file = scratch / "not-a-tty";
    std::ofstream(plain_file) << "x";

    FakePeer other_sketch({'H', 'e', 'l', 'l', 'o', '\r', '\n'});
    std::vector<std::uint8_t> reply(10, 0);
    reply[2] = BOX_PROTOCOL_VERSION + 1;
    reply[3] = BOX_QUEUE_CAPACITY & 0x3F;
    reply[4] = BOX_QUEUE_CAPACITY >> 6;
    FakePeer old_firmware(frame(BOX_HELLO_REPLY, reply));
    FakePeer silent;

    struct Case {
        std::string device;
        std::vector<std::string> said;
    };
    const std::vector<Case> cases = {
        {"/dev/ttyACM-no-such", {"no such device /dev/ttyACM-no-such", "keldravost probe"}},
        {plain_file.string(), {"is not a serial device"}},
        {other_sketch.terminal(), {"not as a step box", "avrdude", other_sketch.terminal()}},
        {old_firmware.terminal(), {"speaks protocol 2", "reflash", "avrdude"}},
        {silent.terminal(), {"sent nothing back", "avrdude"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        std::vector<std::string> args = {"wind", "--port", "box:" + c.device};
        args.insert(args.end(), kShortCoil.begin(), kShortCoil.end());
        const ProgramRun run = runKeldravost(args, scratch);
        EXPECT_EQ(run.exit_code, 1);
        for (const std::string& text : c.said) {
            EXPECT_THAT(run.err, HasSubstr(text));
        }
    }
    std::filesystem::remove_all(scratch);
}

}  // namespace
}  // namespace keldravost::testing
