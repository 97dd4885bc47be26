#include "port/tracing_port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "port/simulated_machine.h"
#include "time/clock.h"

namespace keldravost {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using ::testing::HasSubstr;

constexpr std::int16_t kBase = 0x378;

class TracingPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = std::filesystem::path(::testing::TempDir()) /
                  ("trace_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        base_ = (folder_ / "run").string();
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::unique_ptr<TracingPort> openOrFail() {
        TraceOpenResult opened = TracingPort::open(base_, machine_, clock_);
        EXPECT_EQ(opened.error, "");
        return std::move(opened.port);
    }
    void advance(nanoseconds by) { clock_.sleepUntil(clock_.now() + by); }
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string csv() const { return read(base_ + ".csv"); }
    std::string vcd() const { return read(base_ + ".vcd"); }
    std::string vcdChanges() const {
        const std::string text = vcd();
        const std::string end = "$enddefinitions $end\n";
        const auto at = text.find(end);
        return at == std::string::npos ? "<no definitions>" : text.substr(at + end.size());
    }

    std::filesystem::path folder_;
    std::string base_;
    VirtualClock clock_;
    SimulatedMachine machine_;
};

TEST_F(TracingPortTest, RecordsEveryWriteWithItsTimeInBothFiles) {
    {
        auto port = openOrFail();
        ASSERT_NE(port, nullptr);
        port->out32(kBase, 0x11);
        advance(milliseconds(664));
        port->out32(kBase, 0x12);
        advance(milliseconds(544));
        port->out32(kBase, 0x24);
        port->out32(kBase, 0x24);
        advance(nanoseconds(1999));  // whole microseconds, rounded down
        port->out32(kBase, 0x00);
    }
    EXPECT_EQ(csv(),
              "time_us,data\n"
              "0,17\n"
              "664000,18\n"
              "1208000,36\n"
              "1208000,36\n"
              "1208001,0\n");
    EXPECT_EQ(vcdChanges(),
              "#0\n$dumpvars\nb00010001 !\n1a\n0b\n0c\n0d\n1e\n0f\n0g\n0h\n$end\n"
              "#664000\nb00010010 !\n0a\n1b\n"
              "#1208000\nb00100100 !\n0b\n1c\n0e\n1f\n"
              "#1208001\nb00000000 !\n0c\n0f\n");
    // Passed on to the machine behind.
    EXPECT_EQ(machine_.writes(), 5);
    EXPECT_EQ(machine_.dataRegister(), 0);
}

TEST_F(TracingPortTest, DumpDeclaresEveryLineAsAWireOfItsOwn) {
    openOrFail().reset();
    const std::string text = vcd();
    EXPECT_THAT(text, HasSubstr("$timescale 1 us $end\n"));
    EXPECT_THAT(text, HasSubstr("$var wire 8 ! coils [7:0] $end\n"));
    const char ids[] = "abcdefgh";
    for (int line = 0; line < 8; ++line) {
        const std::string name =
            (line < 4 ? "winder_coil" : "carriage_coil") + std::to_string(line % 4);
        EXPECT_THAT(text,
                    HasSubstr(std::string("$var wire 1 ") + ids[line] + " " + name + " $end\n"));
    }
    EXPECT_EQ(vcdChanges(), "");
    EXPECT_EQ(csv(), "time_us,data\n");
}

TEST_F(TracingPortTest, TimesCountFromTheOrigin) {
    advance(milliseconds(5));
    auto port = openOrFail();
    ASSERT_NE(port, nullptr);
    port->out32(kBase, 0x01);  // 0 at opening
    advance(milliseconds(5));
    port->setOrigin(clock_.now() + microseconds(10));
    port->out32(kBase, 0x02);  // before the new origin
    advance(microseconds(25));
    port->out32(kBase, 0x04);
    ASSERT_TRUE(port->flush());
    EXPECT_EQ(csv(), "time_us,data\n0,1\n-10,2\n15,4\n");
    // The dump never goes back in time: the early write shows at the latest time so far.
    EXPECT_EQ(vcdChanges(),
              "#0\n$dumpvars\nb00000001 !\n1a\n0b\n0c\n0d\n0e\n0f\n0g\n0h\n$end\n"
              "b00000010 !\n0a\n1b\n"
              "#15\nb00000100 !\n0b\n1c\n");
}

TEST_F(TracingPortTest, LongRunsCrossTheBufferWithoutLosingALine) {
    constexpr int kWrites = 100'000;
    {
        auto port = openOrFail();
        ASSERT_NE(port, nullptr);
        for (int write = 0; write < kWrites; ++write) {
            port->out32(kBase, static_cast<std::int16_t>(write % 256));
            advance(microseconds(3));
        }
    }
    std::ifstream in(base_ + ".csv");
    std::string line;
    std::getline(in, line);
    ASSERT_EQ(line, "time_us,data");
    for (int write = 0; write < kWrites; ++write) {
        ASSERT_TRUE(std::getline(in, line)) << "missing line " << write;
        ASSERT_EQ(line, std::to_string(3 * write) + "," + std::to_string(write % 256));
    }
    EXPECT_FALSE(std::getline(in, line));
}

TEST_F(TracingPortTest, StatusAndEmergencyStopPassThrough) {
    SimulatedMachine unpowered(false);
    TraceOpenResult opened = TracingPort::open(base_, unpowered, clock_);
    ASSERT_NE(opened.port, nullptr);
    opened.port->out32(kBase, 0x88);
    EXPECT_EQ(opened.port->inp32(kBase + 1) & 0x40, 0x40);
    opened.port->emergencyZero();
    EXPECT_EQ(unpowered.dataRegister(), 0);
    opened.port.reset();
    EXPECT_EQ(csv(), "time_us,data\n0,136\n");  // the emergency stop is the machine's, not traced
}

TEST_F(TracingPortTest, UnwritableTraceGivesTheOwnedPortBack) {
    auto machine = std::make_unique<SimulatedMachine>();
    SimulatedMachine* const raw = machine.get();
    const std::string base = (folder_ / "no_such_folder" / "run").string();
    TraceOpenResult opened = TracingPort::open(base, std::move(machine), clock_);
    EXPECT_EQ(opened.port, nullptr);
    EXPECT_THAT(opened.error, HasSubstr(base + ".csv"));
    EXPECT_EQ(opened.untraced.get(), raw);
}

TEST_F(TracingPortTest, OwnedPortLivesAsLongAsTheTrace) {
    TraceOpenResult opened = TracingPort::open(base_, std::make_unique<SimulatedMachine>(), clock_);
    ASSERT_NE(opened.port, nullptr);
    opened.port->out32(kBase, 0x11);
    EXPECT_EQ(dynamic_cast<SimulatedMachine&>(opened.port->inner()).dataRegister(), 0x11);
}

TEST_F(TracingPortTest, EmptyNameIsRefused) {
    const TraceOpenResult opened = TracingPort::open("", machine_, clock_);
    EXPECT_EQ(opened.port, nullptr);
    EXPECT_THAT(opened.error, HasSubstr("trace file name is empty"));
}

TEST_F(TracingPortTest, FullDiskIsReportedNotHidden) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    std::filesystem::create_symlink("/dev/full", base_ + ".csv");
    auto port = openOrFail();
    ASSERT_NE(port, nullptr);
    port->out32(kBase, 0x11);
    EXPECT_FALSE(port->flush());
    EXPECT_THAT(port->error(), HasSubstr(base_ + ".csv"));
    // The dump is still whole, and the machine still got the write.
    EXPECT_THAT(vcdChanges(), HasSubstr("b00010001 !"));
    EXPECT_EQ(machine_.dataRegister(), 0x11);
}

}  // namespace
}  // namespace keldravost
