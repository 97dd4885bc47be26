/*
 * Checks what choosing a parallel port does on the wire and on the screen, and in which order. A
 * fake port and a fake panel append text to one shared list, and most tests clear that list, click
 * a port button on the controller and compare the whole list, so an extra, lost or reordered call
 * fails. The fake port's status byte, problem text and kind are set before the click to steer the
 * controller down each path. The last suite puts the simulated machine in place of the fake port
 * and varies only its power.
 */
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

// Gives the address as the tests spell it: capitals, no prefix, no padding, so 0x3BC becomes
// "3BC". The mask drops the sign extension of a negative value (-1 gives "FFFF"), which also keeps
// the text to four digits and within the buffer.
std::string hex(std::int16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value) & 0xFFFFu);
    return text;
}

class EventLogPort final : public Port {
  public:
    explicit EventLogPort(Events& events) : events_(events) {}
    void out32(std::int16_t address, std::int16_t value) override {
        // The address is logged in hex but the value in decimal: a byte of 0x33 would read "=51".
        events_.push_back("out " + hex(address) + "=" + std::to_string(value));
    }
    // Answers the same byte at every address, so only the logged address shows that the controller
    // read the right register.
    std::int16_t inp32(std::int16_t address) override {
        events_.push_back("inp " + hex(address));
        return status;
    }
    void emergencyZero() noexcept override {}
    std::string connectionProblem(std::int16_t) const override { return problem; }
    PortKind kind() const override { return port_kind; }

    // Bit six is clear here, so unless a test changes it the check finds a machine.
    std::int16_t status = 0x00;
    std::string problem;
    PortKind port_kind = PortKind::ParallelPort;

  private:
    Events& events_;
};

class EventLogPanel final : public NoOpPanel {
  public:
    explicit EventLogPanel(Events& events) : events_(events) {}
    void setStatusText(std::string_view text) override {
        events_.push_back("status " + std::string(text));
    }
    // Kept out of the event list, so the exact lists below need no caption entry.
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
    // Fixes the system name that ends the caption, so the expected text does not depend on the
    // computer running the tests.
    PortSelection() { controller_.setSystemName("Debian GNU/Linux 12 (bookworm)"); }

    // Must stay first: the port and the panel keep references to this list, and members are built
    // in the order they are declared. The controller comes last because it is built from the three
    // above it.
    Events events_;
    EventLogPort port_{events_};
    EventLogPanel panel_{events_};
    VirtualClock clock_;
    Controller controller_{port_, clock_, panel_};
};

constexpr const char* kGood = "status Good parallel connection to KELDRAVOST verified.";
constexpr const char* kBad =
    "box BAD CONNECTION: CHECK POWER AND PARALLEL CONNECTIONS TO KELDRAVOST (!)";

// Button 1 selects 0x3BC, and the status register read is one above it, 0x3BD. The verdict is
// shown before the closing zero is written.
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
    // Gives 0xBF: every bit of the byte but the sixth is set, and the connection must still count
    // as valid.
    port_.status = static_cast<std::int16_t>(0xFF & ~0x40);
    EXPECT_TRUE(controller_.VALID_CONNECTION());
    port_.status = 0x40;
    EXPECT_FALSE(controller_.VALID_CONNECTION());
}

// Only a parallel port is a verified parallel connection; the step box, which reads the same
// status line through its own lead, says it was checked through the box; the stand-ins for one
// say what they are.
TEST_F(PortSelection, AGoodCheckSaysWhatThePortIs) {
    const struct {
        PortKind kind;
        const char* status;
    } cases[] = {
        {PortKind::ParallelPort, kGood},
        {PortKind::StepBox, "status Good connection to KELDRAVOST verified through the step box."},
        {PortKind::SimulatedMachine,
         "status Simulated machine: no parallel port is used and no motor turns."},
        {PortKind::RegisterFile,
         "status Register file: the coil bytes go to a file, and no motor turns."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        port_.port_kind = c.kind;
        // The controller is reused from case to case, so the log has to start empty each time.
        events_.clear();
        controller_.Option1_Click(0);
        EXPECT_THAT(events_, ElementsAre("out 378=0", "inp 379", c.status, "out 378=0"));
    }
}

TEST_F(PortSelection, AnIndexOutsideTheButtonsKeepsTheAddress) {
    controller_.Option1_Click(2);
    events_.clear();
    // Index 3 leaves the 0x278 of button 2 in place, and the check still runs in full on that
    // address.
    controller_.Option1_Click(3);
    EXPECT_EQ(controller_.PORTADDRESS, 0x278);
    EXPECT_THAT(events_, ElementsAre("out 278=0", "inp 279", kGood, "out 278=0"));
}

// Leaving a port must not leave its coils energised: its lines would hold the last byte.
TEST_F(PortSelection, SwitchesTheOldPortOffBeforeChoosingAnother) {
    controller_.Option1_Click(0);
    events_.clear();
    controller_.Option1_Click(2);
    // The old port gets a single zero, before anything goes to the new one.
    EXPECT_THAT(events_, ElementsAre("out 378=0", "out 278=0", "inp 279", kGood, "out 278=0"));
}

TEST_F(PortSelection, ChoosingTheSamePortAgainRunsTheCheckAgain) {
    controller_.Option1_Click(0);
    events_.clear();
    controller_.Option1_Click(0);
    // The first zero is the check's own; choosing the same port adds no separate switch-off before
    // it.
    EXPECT_THAT(events_, ElementsAre("out 378=0", "inp 379", kGood, "out 378=0"));
}

TEST_F(PortSelection, APortThatCannotBeOpenedSaysWhyInsteadOfBlamingThePower) {
    // 0xFF has bit six set, so the check fails, and the problem text then decides what the
    // operator is told.
    port_.status = 0xFF;
    port_.problem = "/dev/parport0: permission denied. Fix: sudo usermod -aG lp $USER";
    controller_.Option1_Click(0);
    EXPECT_THAT(
        events_,
        ElementsAre("out 378=0", "inp 379", "box NO PARALLEL PORT: " + port_.problem + " (!)",
                    "status No parallel port connected: " + port_.problem, "out 378=0"));
}

// A port that cannot be used is told in the words of its kind. A parallel port's box and note
// are its whole problem; a step box's explanation (the fix, the braille display service) is
// long, so its note is what failed, and its box reads as a sentence.
TEST_F(PortSelection, APortThatCannotBeUsedIsToldAsWhatItIs) {
    struct Case {
        PortKind kind;
        std::string problem;
        std::string box;
        std::string status;
    };
    const std::string ppdev =
        "/dev/parport0: in use by another program (another copy of KELDRAVOST). Close it.";
    const std::string by_path = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0";
    // For a step box the box text gains a capital first letter, while the note stops at the first
    // colon followed by a space: the colons in "0000:00:14.0" do not end it. With no such colon,
    // as in the last case, the note keeps the sentence but loses its full stop.
    const Case cases[] = {
        {PortKind::ParallelPort, ppdev, "box NO PARALLEL PORT: " + ppdev + " (!)",
         "status No parallel port connected: " + ppdev},
        {PortKind::StepBox,
         "no such device /dev/ttyUSB9: is the step box plugged in? Or remove brltty.",
         "box NO STEP BOX: No such device /dev/ttyUSB9: is the step box plugged in? Or remove "
         "brltty. (!)",
         "status No step box connected: no such device /dev/ttyUSB9"},
        // A colon inside the device's name is no end of what failed.
        {PortKind::StepBox, "no permission to open " + by_path + ": add yourself to dialout",
         "box NO STEP BOX: No permission to open " + by_path + ": add yourself to dialout (!)",
         "status No step box connected: no permission to open " + by_path},
        {PortKind::StepBox, "/dev/ttyACM0 sent nothing back within 3 s.",
         "box NO STEP BOX: /dev/ttyACM0 sent nothing back within 3 s. (!)",
         "status No step box connected: /dev/ttyACM0 sent nothing back within 3 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        events_.clear();
        port_.status = 0xFF;
        port_.problem = c.problem;
        port_.port_kind = c.kind;
        controller_.Option1_Click(0);
        EXPECT_THAT(events_, ElementsAre("out 378=0", "inp 379", c.box, c.status, "out 378=0"));
    }
}

TEST_F(PortSelection, DoesNotTouchDataout) {
    // The check's zeros go to the port without changing the controller's own output byte.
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
    // Leaves a non-zero byte in the data register, so the zero expected below can only come from
    // the click.
    machine.out32(0x378, 0x99);

    controller.Option1_Click(0);

    // Holds with the power off too: the lines are cleared whatever the check finds.
    EXPECT_EQ(machine.dataRegister(), 0);
    if (GetParam().answers) {
        EXPECT_THAT(events, ElementsAre("status Simulated machine: no parallel port is used and "
                                        "no motor turns."));
    } else {
        // Only the panel writes to this list, as the simulated machine logs nothing there, so the
        // box is the sole entry.
        EXPECT_THAT(events, ElementsAre(kBad));
    }
}

INSTANTIATE_TEST_SUITE_P(Power, ConnectionCheckOnTheSimulatedMachine,
                         testing::Values(SimulatedCase{true, true}, SimulatedCase{false, false}));

}  // namespace
}  // namespace keldravost
