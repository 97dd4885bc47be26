// What probe tells of the machine's inputs, so that the operator tests the wiring by hand: each
// fitted input's state, and while watching, each change as it comes.
#include "app/probe_inputs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace keldravost {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

// A machine's inputs as a person works them by hand, on the wall clock from the port's
// opening: a change happens at its time whether or not anybody reads the port, and is handed
// over (as a clean edge, as the seam promises) the first time the port is asked after it.
class HandWorkedInputs final : public Port {
  public:
    struct Change {
        std::chrono::milliseconds at;
        MachineInputEventKind kind;
    };
    explicit HandWorkedInputs(std::vector<Change> changes)
        : changes_(std::move(changes)), opened_(std::chrono::steady_clock::now()) {}

    void out32(std::int16_t, std::int16_t) override {}
    PortKind kind() const override { return port_kind; }
    std::int16_t inp32(std::int16_t) override { return 0; }
    void emergencyZero() noexcept override {}

    std::size_t takeInputEvents(std::span<MachineInputEvent> into) override {
        std::size_t given = 0;
        while (given < into.size() && next_ < changes_.size() &&
               changes_[next_].at <= sinceOpening()) {
            into[given++] = {changes_[next_].kind, 0, ClockTime{changes_[next_].at}};
            apply(changes_[next_++].kind);
        }
        return given;
    }
    MachineInputLevels inputLevels() override {
        ++levels_asked;
        return levels;
    }

    MachineInputLevels levels;
    int levels_asked = 0;
    PortKind port_kind = PortKind::StepBox;

  private:
    std::chrono::milliseconds sinceOpening() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - opened_);
    }
    // A pulse is over long before anybody reads the levels again; a break and a stop last.
    void apply(MachineInputEventKind kind) {
        switch (kind) {
            case MachineInputEventKind::WireBreak:
                levels.wire_broken = true;
                break;
            case MachineInputEventKind::WireRestored:
                levels.wire_broken = false;
                break;
            case MachineInputEventKind::EmergencyStop:
                levels.emergency_stop_open = true;
                break;
            case MachineInputEventKind::EmergencyStopReleased:
                levels.emergency_stop_open = false;
                break;
            default:
                break;
        }
    }

    std::vector<Change> changes_;
    std::size_t next_ = 0;
    std::chrono::steady_clock::time_point opened_;
};

MachineInputSettings everyInputFitted() {
    MachineInputSettings inputs;
    inputs.turn_sensor = {true, true};
    inputs.wire_switch = {true, false};
    inputs.emergency_stop = {true, false};
    return inputs;
}

TEST(ProbeInputs, EachFittedInputIsToldAsItStandsAndNoOther) {
    struct Case {
        const char* what;
        bool turn_sensor, wire_switch, emergency_stop;  // fitted
        MachineInputLevels levels;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"nothing fitted", false, false, false, {true, true, true}, {}},
        {"all clear",
         true,
         true,
         true,
         {false, false, false},
         {"  turn sensor:     clear (line low while the magnet or vane is at the sensor)\n",
          "  wire switch:     taut (line high while the wire is slack or broken)\n",
          "  emergency stop:  closed (line high while the stop is pressed)\n"}},
        {"a magnet at the sensor, a slack wire, the stop pressed",
         true,
         true,
         true,
         {true, true, true},
         {"  turn sensor:     at the sensor now (line low while the magnet or vane is at the "
          "sensor)\n",
          "  wire switch:     slack or broken now (line high while the wire is slack or broken)\n",
          "  emergency stop:  pressed: nothing moves until it is closed (line high while the stop "
          "is pressed)\n"}},
        // An input not fitted is not read: whatever its line does says nothing.
        {"the stop alone",
         false,
         false,
         true,
         {true, true, false},
         {"  emergency stop:  closed (line high while the stop is pressed)\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MachineInputSettings inputs = everyInputFitted();
        inputs.turn_sensor.fitted = c.turn_sensor;
        inputs.wire_switch.fitted = c.wire_switch;
        inputs.emergency_stop.fitted = c.emergency_stop;
        HandWorkedInputs port({});
        port.levels = c.levels;
        std::ostringstream out;
        reportInputLevels(port, inputs, out);
        std::string expected;
        for (const std::string& line : c.lines) {
            expected += line;
        }
        EXPECT_EQ(out.str(), expected);
    }
}

// Turned by hand four times, with the wire let go slack and the stop pressed between: every
// change is told once, in the order it came, and the pulses are counted.
// A port that does not read an input says so, rather than tell a stop that cannot act as
// "closed": a parallel port has no line for the emergency stop, a register file none at all.
TEST(ProbeInputs, AnInputThePortCannotReadIsSaidToBeNotRead) {
    struct Case {
        PortKind kind;
        std::string told;
    };
    for (const Case& c : {
             Case{PortKind::ParallelPort,
                  "  turn sensor:     clear (line low while the magnet or vane is at the sensor)\n"
                  "  wire switch:     taut (line high while the wire is slack or broken)\n"
                  "  emergency stop:  not read on this port: wire the stop into the motors' "
                  "supply, or use the step box\n"},
             Case{PortKind::RegisterFile,
                  "  turn sensor:     not read on this port\n"
                  "  wire switch:     not read on this port\n"
                  "  emergency stop:  not read on this port: wire the stop into the motors' "
                  "supply, or use the step box\n"},
         }) {
        HandWorkedInputs port({});
        port.port_kind = c.kind;
        std::ostringstream out;
        reportInputLevels(port, everyInputFitted(), out);
        EXPECT_EQ(out.str(), c.told);
    }
}

TEST(ProbeInputs, WatchingTellsEveryChangeInOrderAndCountsThePulses) {
    HandWorkedInputs port({
        {60ms, MachineInputEventKind::TurnPulse},
        {140ms, MachineInputEventKind::TurnPulse},
        {180ms, MachineInputEventKind::WireBreak},
        {200ms, MachineInputEventKind::WireRestored},
        {220ms, MachineInputEventKind::TurnPulse},
        {240ms, MachineInputEventKind::EmergencyStop},
        {300ms, MachineInputEventKind::TurnPulse},
    });
    std::ostringstream out;
    watchInputs(port, everyInputFitted(), 400ms, out);
    const std::string told = out.str();
    std::vector<std::string> changes;
    std::istringstream lines(told);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > 13 && line.substr(11, 2) == "  ") {
            changes.push_back(line.substr(13));  // after "  " and the time, "   0.06 s  "
        }
    }
    EXPECT_EQ(changes,
              (std::vector<std::string>{"turn sensor: pulse seen", "turn sensor: pulse seen",
                                        "wire switch: slack or broken", "wire switch: taut again",
                                        "turn sensor: pulse seen", "emergency stop: pressed",
                                        "turn sensor: pulse seen"}))
        << told;
    EXPECT_THAT(told, HasSubstr("  turn sensor: 4 pulses in 0.4 s\n"));
    // Where the inputs stand at the end: the stop is still pressed.
    EXPECT_THAT(told, HasSubstr("  emergency stop:  pressed: nothing moves until it is closed"));
    // The port is asked again and again while nothing steps, so that a parallel port reads its
    // lines afresh: far more often than a pulse is long.
    EXPECT_GT(port.levels_asked, 400 / 10);
}

TEST(ProbeInputs, WatchingWithoutAnInputFittedSaysSoAndWaitsForNothing) {
    HandWorkedInputs port({{10ms, MachineInputEventKind::TurnPulse}});
    std::ostringstream out;
    watchInputs(port, MachineInputSettings{}, 10s, out);
    EXPECT_EQ(port.levels_asked, 0) << "watched nothing";
    EXPECT_THAT(out.str(), HasSubstr("no input is fitted"));
    EXPECT_THAT(out.str(), Not(HasSubstr("pulse seen")));
}

}  // namespace
}  // namespace keldravost
