// Random operator sessions on the simulated machine: random gauges, coils and motor modes, and
// random key scripts (jogs, pauses, homing, starts, continues, ends, mode changes and repeated
// build commands at arbitrary yields). Whatever the operator does, every byte on the lines must
// be one a stepper can follow, the carriage's phase must stay one of the four, the machine's own
// reading of the bytes must agree with the controller's counters wherever it saw no skipped
// phase, and the session must end.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "controller/controller.h"
#include "controller/panel.h"
#include "engine/key_script.h"
#include "port/simulated_machine.h"
#include "support/coil_phases.h"
#include "support/no_op_panel.h"
#include "time/clock.h"

namespace keldravost {
namespace {

constexpr std::int64_t kMaxYields = 20'000;  // keeps a jog that never ends short
constexpr int kSessions = 300;

// An item of a session is an item of a headless winder's key script.
using Key = ScriptKey;

struct Session {
    CoilEntries entries = defaultEntries();
    std::int16_t motor_mode = 0;
    std::vector<Key> keys;
};

std::string describe(const Session& s) {
    std::ostringstream out;
    for (const EntryField& field : kEntryFields) {
        out << field.option << ' ' << s.entries[field.entry] << ", ";
    }
    out << "mode " << s.motor_mode << ", keys \"";
    for (const Key& key : s.keys) {
        out << describe(key) << ' ';
    }
    out << '"';
    return out.str();
}

// Mostly the keys of a real session, sometimes in lower case, now and then an end, a mode
// change or another build command; the yields between them from none to a few revolutions.
Session randomSession(std::mt19937& rng) {
    auto pick = [&rng](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    constexpr const char* kLengths[] = {"0.02", "0.05", "0.1", "0.25"};  // inches
    constexpr const char* kDelays[] = {"0", "1", "3", "-2"};             // milliseconds
    Session s;
    s.entries[Entry::CORE_DIA] = "0.25";
    s.entries[Entry::LENGTH] = kLengths[pick(4)];
    s.entries[Entry::WIRE_GAUGE] = std::to_string(20 + pick(21));
    s.entries[Entry::WINDINGS] = std::to_string(1 + pick(80));
    s.entries[Entry::DELAY] = kDelays[pick(4)];
    s.motor_mode = static_cast<std::int16_t>(pick(2));

    constexpr char kLetters[] = {'R', 'R', 'L', 'L', 'P', 'P', 'H', 'H',
                                 'H', 'S', 'S', 'S', 'C', 'C', 'T', 'X'};
    const std::uint32_t count = 1 + pick(10);
    for (std::uint32_t i = 0; i < count; ++i) {
        Key key;
        const std::uint32_t roll = pick(40);
        if (roll == 0) {
            key.kind = Key::Kind::Build;
        } else if (roll <= 2) {
            key.kind = Key::Kind::Wave;
        } else if (roll <= 4) {
            key.kind = Key::Kind::HiTorque;
        } else {
            key.typed = kLetters[pick(sizeof kLetters)];
            if (pick(3) == 0) {
                key.typed = static_cast<char>(key.typed - 'A' + 'a');
            }
        }
        key.yields_after = pick(4) == 0 ? 0 : pick(400);
        s.keys.push_back(key);
    }
    return s;
}

// The simulated machine, with every write compared against the controller as it stands at that
// moment. Only the first disagreement of a session is kept: the rest usually follow from it.
class WitnessedMachine final : public Port {
  public:
    void watch(const Controller& controller) { controller_ = &controller; }

    // "H" put the carriage's count to 0 where it stands.
    void homed() {
        if (carriage_energised_) {
            carriage_base_ = {machine_.motion().carriage_steps, 0};
        }
    }

    // "L" starts its jog from phase 4 whatever phase the carriage holds, so its first step may
    // move the carriage forward, or not at all, while SLIDECOUNT goes down one: the operator is
    // still looking for the start, and "H" sets the count afresh. The comparison starts again
    // after that step.
    void jogLeftStarted() { carriage_restart_ = true; }

    void out32(std::int16_t address, std::int16_t value) override {
        const DecodedMotion before = machine_.motion();
        machine_.out32(address, value);
        recent_[recent_next_++ % recent_.size()] = static_cast<std::uint8_t>(value & 0xFF);
        if (violation_) {
            return;
        }
        const DecodedMotion& after = machine_.motion();
        const Controller& ctl = *controller_;
        std::ostringstream why;
        why << "write " << machine_.writes() << " (bytes up to it:" << std::hex;
        for (std::size_t i = recent_next_ > recent_.size() ? recent_next_ - recent_.size() : 0;
             i < recent_next_; ++i) {
            why << " 0x" << unsigned{recent_[i % recent_.size()]};
        }
        why << std::dec << "): ";

        if (value < 0 || value > 0xFF || !isCoilNibble(value & 0x0F) ||
            !isCoilNibble((value >> 4) & 0x0F)) {
            why << "a nibble that is no phase of either mode";
            violation_ = why.str();
            return;
        }
        if (ctl.CARRIAGE_LOOPSTEP != 0) {
            carriage_stepped_ = true;
        }
        if (carriage_stepped_ && (ctl.CARRIAGE_LOOPSTEP < 1 || ctl.CARRIAGE_LOOPSTEP > 4)) {
            why << "CARRIAGE_LOOPSTEP " << ctl.CARRIAGE_LOOPSTEP;
            violation_ = why.str();
            return;
        }

        checkCarriage(before, after, (value >> 4) & 0x0F, why);
        checkWinder(before, after, value & 0x0F, why);
    }
    std::int16_t inp32(std::int16_t address) override { return machine_.inp32(address); }
    void emergencyZero() noexcept override { machine_.emergencyZero(); }

    const SimulatedMachine& machine() const { return machine_; }
    const std::optional<std::string>& violation() const { return violation_; }

  private:
    struct Base {
        std::int64_t decoded_steps;
        std::int64_t controller_steps;
    };

    // SLIDECOUNT against the carriage steps the machine saw. The machine counts the very first
    // energising as a forward step, whichever way the program meant it, so the comparison
    // starts at that write; a skipped phase (a jog reversed onto a far phase, a mode change)
    // makes the step ambiguous, so it starts afresh after one.
    void checkCarriage(const DecodedMotion& before, const DecodedMotion& after, unsigned lines,
                       std::ostringstream& why) {
        if (lines == 0) {
            return;
        }
        const std::int64_t slidecount = controller_->SLIDECOUNT;
        if (!carriage_energised_ || carriage_restart_ ||
            after.carriage_skipped_phases != before.carriage_skipped_phases) {
            carriage_energised_ = true;
            carriage_restart_ = false;
            carriage_base_ = {after.carriage_steps, slidecount};
            return;
        }
        if (carriage_base_ && after.carriage_steps - carriage_base_->decoded_steps !=
                                  slidecount - carriage_base_->controller_steps) {
            why << "the machine saw the carriage move "
                << after.carriage_steps - carriage_base_->decoded_steps
                << " steps where SLIDECOUNT moved "
                << slidecount - carriage_base_->controller_steps;
            violation_ = why.str();
        }
    }

    // The winder's position as the controller has it, 48 steps a counted revolution plus the
    // step being written, against the winder steps the machine saw. A revolution cut short (a
    // pause, an end, a build command) is counted whole or not at all while its last steps were
    // never written, so the comparison starts afresh whenever the winder is energised again,
    // and after a skipped phase.
    void checkWinder(const DecodedMotion& before, const DecodedMotion& after, unsigned lines,
                     std::ostringstream& why) {
        const bool was_energised = winder_lines_ != 0;
        const bool changed = lines != winder_lines_;
        winder_lines_ = lines;
        if (lines == 0 || !changed) {
            return;  // off, or a jog step that leaves the winder's lines as they were
        }
        const std::int64_t position =
            std::int64_t{controller_->REVCOUNT} * controller_->STEPSPERREV +
            controller_->STEP_COUNT + 1;
        if (!was_energised || after.winder_skipped_phases != before.winder_skipped_phases) {
            winder_base_ = {after.winder_steps, position};
            return;
        }
        if (after.winder_steps - winder_base_.decoded_steps !=
            position - winder_base_.controller_steps) {
            why << "the machine saw the winder turn "
                << after.winder_steps - winder_base_.decoded_steps
                << " steps where REVCOUNT x 48 + STEP_COUNT moved "
                << position - winder_base_.controller_steps;
            violation_ = why.str();
        }
    }

    SimulatedMachine machine_;
    const Controller* controller_ = nullptr;
    std::array<std::uint8_t, 8> recent_{};  // the last bytes written, for the report
    std::size_t recent_next_ = 0;
    std::optional<std::string> violation_;
    bool carriage_stepped_ = false;
    bool carriage_energised_ = false;
    bool carriage_restart_ = false;
    std::optional<Base> carriage_base_;
    unsigned winder_lines_ = 0;
    Base winder_base_{0, 0};
};

// The operator at the panel: the entries, and the keys at their yields (key 1 at yield 1, key
// i+1 N(i) + 1 yields after key i). After the last key and its yields the session ends at the
// first loop turn that stands still, or at the yield bound.
class ScriptedOperator final : public NoOpPanel {
  public:
    ScriptedOperator(const Session& session, WitnessedMachine& machine)
        : session_(session), machine_(machine) {}

    void attach(Controller& controller) { controller_ = &controller; }

    std::string entryText(Entry entry) override { return session_.entries[entry]; }
    void setEnabled(Control control, bool on) override {
        if (control == Control::BUILD_BUTTON) {
            build_enabled_ = on;
        }
    }
    void yieldToEvents(YieldPoint point) override {
        ++yields_;
        if (next_key_ < session_.keys.size()) {
            if (yields_ == next_due_) {
                const Key& key = session_.keys[next_key_++];
                press(key);
                next_due_ = yields_ + 1 + key.yields_after;
                quiet_until_ = yields_ + key.yields_after;
            }
        } else if (yields_ > quiet_until_ && point == YieldPoint::LoopTurnBeganIdle) {
            stood_still_ = true;
            controller_->requestStop();
            return;
        }
        if (yields_ >= kMaxYields) {
            controller_->requestStop();
        }
    }

    std::int64_t yields() const { return yields_; }
    bool stoodStill() const { return stood_still_; }

  private:
    void press(const Key& key) {
        switch (key.kind) {
            case Key::Kind::Wave:
                controller_->Option2_Click(0);
                return;
            case Key::Kind::HiTorque:
                controller_->Option2_Click(1);
                return;
            case Key::Kind::Build:
            case Key::Kind::Typed:
                // After "T" the build button is disabled, so neither a click nor a key reaches it.
                if (!build_enabled_) {
                    return;
                }
                if (key.kind == Key::Kind::Build) {
                    controller_->BUILD_BUTTON_Click();
                    return;
                }
                const bool jogging_allowed = controller_->COMMAND_STATE == CommandState::GETSTART;
                controller_->BUILD_BUTTON_KeyPress(key.typed);
                if (jogging_allowed && controller_->COMMAND_STATE == CommandState::INITHOME) {
                    machine_.homed();
                }
                if (jogging_allowed && (key.typed == 'L' || key.typed == 'l')) {
                    machine_.jogLeftStarted();
                }
                return;
        }
    }

    const Session& session_;
    WitnessedMachine& machine_;
    Controller* controller_ = nullptr;
    bool build_enabled_ = false;
    std::int64_t yields_ = 0;
    std::size_t next_key_ = 0;
    std::int64_t next_due_ = 1;
    std::int64_t quiet_until_ = 0;
    bool stood_still_ = false;
};

TEST(RandomOperatorSessions, KeepTheLinesFollowableAndTheCountersWitnessedAndEnd) {
    std::mt19937 rng(20240611);
    int wound = 0;
    for (int n = 0; n < kSessions; ++n) {
        const Session session = randomSession(rng);
        SCOPED_TRACE("session " + std::to_string(n) + ": " + describe(session));

        VirtualClock clock;
        WitnessedMachine machine;
        ScriptedOperator panel(session, machine);
        Controller ctl(machine, clock, panel);
        machine.watch(ctl);
        panel.attach(ctl);
        ctl.PORTADDRESS = 0x378;
        ctl.initialiseConstants();
        ctl.Option2_Click(session.motor_mode);
        ctl.CALCULATE_BUTTON_Click();
        if (ctl.lastCalculation().refusal || !ctl.lastCalculation().can_build) {
            continue;  // fewer turns than half a layer: nothing to build
        }
        ++wound;

        ctl.BUILD_BUTTON_Click();  // returns when the session has ended
        ctl.switchCoilsOff();

        EXPECT_EQ(machine.violation().value_or(""), "");
        EXPECT_TRUE(panel.stoodStill() || panel.yields() == kMaxYields)
            << "ended at yield " << panel.yields() << " without standing still";
        EXPECT_EQ(machine.machine().dataRegister(), 0) << "coils left on";
        EXPECT_EQ(ctl.portWrites(), machine.machine().writes());
        if (HasFailure()) {
            return;  // one session's report is enough to go on
        }
    }
    // The generator must keep producing coils that wind, or the sessions test little.
    EXPECT_GT(wound, kSessions / 2);
}

}  // namespace
}  // namespace keldravost
