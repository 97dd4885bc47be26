#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "controller/controller.h"
#include "controller/panel.h"
#include "port/port.h"
#include "port/simulated_machine.h"
#include "support/no_op_panel.h"
#include "time/clock.h"

namespace keldravost {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Port and panel calls, in the order they happened, in one list so the order between the two is
// visible too.
using Events = std::vector<std::string>;

std::string hex(std::int16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value) & 0xFFFFu);
    return text;
}

class EventLogPort final : public Port {
  public:
    explicit EventLogPort(Events& events) : events_(events) {}
    void out32(std::int16_t address, std::int16_t value) override {
        events_.push_back("out " + hex(address) + "=" + std::to_string(value));
    }
    std::int16_t inp32(std::int16_t address) override {
        events_.push_back("inp " + hex(address));
        return status;
    }
    void emergencyZero() noexcept override {}
    std::string connectionProblem(std::int16_t) const override { return problem; }

    std::int16_t status = 0x00;
    std::string problem;

  private:
    Events& events_;
};

class EventLogPanel final : public NoOpPanel {
  public:
    explicit EventLogPanel(Events& events) : events_(events) {}
    void setStatusText(std::string_view text) override {
        events_.push_back("status " + std::string(text));
    }
    void setCaption(std::string_view text) override { caption = text; }
    void messageBox(std::string_view text, std::string_view title, MessageIcon icon) override {
        events_.push_back("box " + std::string(title) + ": " + std::string(text) +
                          (icon == MessageIcon::Exclamation ? " (!)" : " (i)"));
    }

    std::string caption;

  private:
    Events& events_;
};

class PortSelection : public testing::Test {
  protected:
    PortSelection() { controller_.setSystemName("Debian GNU/Linux 12 (bookworm)"); }

    Events events_;
    EventLogPort port_{events_};
    EventLogPanel panel_{events_};
    VirtualClock clock_;
    Controller controller_{port_, clock_, panel_};
};

constexpr const char* kGood = "status Good parallel connection to KELDRAVOST verified.";
constexpr const char* kBad =
    "box BAD CONNECTION: CHECK POWER AND PARALLEL CONNECTIONS TO KELDRAVOST (!)";

TEST_F(PortSelection, WritesZeroReadsStatusThenWritesZeroAgain) {
    controller_.Option1_Click(1);
    EXPECT_EQ(controller_.PORTADDRESS, 0x3BC);
    EXPECT_THAT(events_, ElementsAre("out 3BC=0", "inp 3BD", kGood, "out 3BC=0"));
    EXPECT_EQ(panel_.caption,
              "KELDRAVOST Version 1.0.2 using port LPT2 (3BC) running on Debian GNU/Linux 12 "
              "(bookworm)");
}

TEST_F(PortSelection, NoMachineShowsTheBoxOnceAndLeavesTheStatusAlone) {
    port_.status = 0x40;
    controller_.Option1_Click(0);
    EXPECT_THAT(events_, ElementsAre("out 378=0", "inp 379", kBad, "out 378=0"));
}

TEST_F(PortSelection, OnlyBitSixMeansNoMachine) {
    port_.status = static_cast<std::int16_t>(0xFF & ~0x40);
    EXPECT_TRUE(controller_.VALID_CONNECTION());
    port_.status = 0x40;
    EXPECT_FALSE(controller_.VALID_CONNECTION());
}

TEST_F(PortSelection, AnIndexOutsideTheButtonsKeepsTheAddress) {
    controller_.Option1_Click(2);
    events_.clear();
    controller_.Option1_Click(3);
    EXPECT_EQ(controller_.PORTADDRESS, 0x278);
    EXPECT_THAT(events_, ElementsAre("out 278=0", "inp 279", kGood, "out 278=0"));
}

// Leaving a port must not leave its coils energised: its lines would hold the last byte.
TEST_F(PortSelection, SwitchesTheOldPortOffBeforeChoosingAnother) {
    controller_.Option1_Click(0);
    events_.clear();
    controller_.Option1_Click(2);
    EXPECT_THAT(events_, ElementsAre("out 378=0", "out 278=0", "inp 279", kGood, "out 278=0"));
}

TEST_F(PortSelection, ChoosingTheSamePortAgainRunsTheCheckAgain) {
    controller_.Option1_Click(0);
    events_.clear();
    controller_.Option1_Click(0);
    EXPECT_THAT(events_, ElementsAre("out 378=0", "inp 379", kGood, "out 378=0"));
}

TEST_F(PortSelection, APortThatCannotBeOpenedSaysWhyInsteadOfBlamingThePower) {
    port_.status = 0xFF;
    port_.problem = "/dev/parport0: permission denied. Fix: sudo usermod -aG lp $USER";
    controller_.Option1_Click(0);
    EXPECT_THAT(
        events_,
        ElementsAre("out 378=0", "inp 379", "box NO PARALLEL PORT: " + port_.problem + " (!)",
                    "status No parallel port connected: " + port_.problem, "out 378=0"));
}

TEST_F(PortSelection, DoesNotTouchDataout) {
    controller_.DATAOUT = 0x33;
    controller_.Option1_Click(0);
    EXPECT_EQ(controller_.DATAOUT, 0x33);
}

// Against the simulated machine, which knows nothing of the controller.
struct SimulatedCase {
    bool powered;
    bool answers;
};

class ConnectionCheckOnTheSimulatedMachine : public testing::TestWithParam<SimulatedCase> {};

TEST_P(ConnectionCheckOnTheSimulatedMachine, ReportsWhetherAPoweredMachineAnswers) {
    Events events;
    EventLogPanel panel{events};
    VirtualClock clock;
    SimulatedMachine machine{GetParam().powered};
    Controller controller{machine, clock, panel};
    machine.out32(0x378, 0x99);

    controller.Option1_Click(0);

    EXPECT_EQ(machine.dataRegister(), 0);
    if (GetParam().answers) {
        EXPECT_THAT(events, ElementsAre(kGood));
    } else {
        EXPECT_THAT(events, ElementsAre(kBad));
    }
}

INSTANTIATE_TEST_SUITE_P(Power, ConnectionCheckOnTheSimulatedMachine,
                         testing::Values(SimulatedCase{true, true}, SimulatedCase{false, false}));

}  // namespace
}  // namespace keldravost
