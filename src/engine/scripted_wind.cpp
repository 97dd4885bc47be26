#include "engine/scripted_wind.h"

#include <algorithm>
#include <array>
#include <limits>

#include "calculator/machine_constants.h"
#include "controller/controller.h"
#include "controller/panel.h"

namespace keldravost {

std::int64_t dryRunYieldLimit(std::int32_t total_windings, const std::vector<ScriptKey>& keys) {
    constexpr std::int64_t kYieldsPerRevolution = machine::STEPSPERREV + 1;
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
    std::int64_t limit = kDefaultMaxYields + 2 * kYieldsPerRevolution * std::max(total_windings, 0);
    for (const ScriptKey& key : keys) {
        limit = key.yields_after > kMost - 1 - limit ? kMost : limit + 1 + key.yields_after;
    }
    return limit;
}

namespace {

// The operator panel of a headless wind: the entries as given, the status remembered as numbers
// (text only at the end), and the key script played at the loop's yields.
class ScriptPanel final : public Panel {
  public:
    ScriptPanel(const ScriptedWindSetup& setup, WindObserver* observer)
        : setup_(setup), observer_(observer), entries_(setup.entries) {
        if (setup.keys.empty()) {
            quiet_until_ = 0;
        }
    }

    void attach(Controller& controller) { controller_ = &controller; }

    std::string entryText(Entry entry) override { return entries_[entry]; }
    void setEntryText(Entry entry, std::string_view text) override {
        entries_[entry] = std::string(text);
    }
    void setResultText(Result, std::string_view) override {}
    void setEnabled(Control control, bool enabled) override {
        if (control == Control::BUILD_BUTTON) {
            build_enabled_ = enabled;
        }
    }
    void setIndicators(std::uint8_t) override {}
    void showStatus(const StatusLine& line) override {
        status_line_ = line;
        status_is_line_ = true;
    }
    void setStatusText(std::string_view text) override {
        status_text_ = std::string(text);
        status_is_line_ = false;
    }
    void showCoilDrawing(double, std::int32_t) override {}
    void setCaption(std::string_view) override {}
    // The only box a wind can raise is the calculation's refusal, reported by the outcome.
    void messageBox(std::string_view, std::string_view, MessageIcon) override {}

    void yieldToEvents(YieldPoint point) override {
        ++yields_;
        if (observer_ != nullptr) {
            observer_->atYield(*controller_, yields_);
        }
        if (yields_ == 1 && setup_.resume_from) {
            if (!controller_->restorePausedWind(*setup_.resume_from)) {
                restore_refused_ = true;
                controller_->requestStop();
                return;
            }
            if (observer_ != nullptr) {
                observer_->windRestored(*controller_);
            }
        }
        if (next_key_ < setup_.keys.size()) {
            if (yields_ == next_due_) {
                const ScriptKey& key = setup_.keys[next_key_++];
                apply(key);
                // A count beyond any run ("R:9223372036854775807") only means "until the run is
                // cut off"; it must not overflow the yield arithmetic.
                const std::int64_t after = std::min(
                    key.yields_after, std::numeric_limits<std::int64_t>::max() - 1 - yields_);
                next_due_ = yields_ + 1 + after;
                if (next_key_ == setup_.keys.size()) {
                    quiet_until_ = yields_ + after;
                }
            }
        }
        if (observer_ != nullptr) {
            observer_->afterKeys(*controller_, point);
        }
        // With the last key handled at this yield, quiet_until_ is at least this yield.
        if (next_key_ == setup_.keys.size() && yields_ > quiet_until_ &&
            point == YieldPoint::LoopTurnBeganIdle) {
            end_ = WindEnd::StoodStill;
            controller_->requestStop();
            return;
        }
        if (yields_ >= setup_.max_yields) {
            end_ = WindEnd::MaxYields;
            controller_->requestStop();
        }
    }

    std::int64_t yields() const { return yields_; }
    bool restoreRefused() const { return restore_refused_; }
    WindEnd end() const { return end_; }
    std::string statusText() const {
        return status_is_line_ ? keldravost::statusText(status_line_) : status_text_;
    }

  private:
    void apply(const ScriptKey& key) {
        switch (key.kind) {
            case ScriptKey::Kind::Wave:
                controller_->Option2_Click(0);
                return;
            case ScriptKey::Kind::HiTorque:
                controller_->Option2_Click(1);
                return;
            case ScriptKey::Kind::Build:
            case ScriptKey::Kind::Typed:
                // Both need the build button: after "T" it is disabled until a calculation, so
                // neither a click nor a key typed on it arrives, as in the window.
                if (!build_enabled_) {
                    return;
                }
                if (key.kind == ScriptKey::Kind::Build) {
                    controller_->BUILD_BUTTON_Click();
                } else {
                    controller_->BUILD_BUTTON_KeyPress(
                        static_cast<std::int16_t>(static_cast<unsigned char>(key.typed)));
                }
                return;
        }
    }

    const ScriptedWindSetup& setup_;
    WindObserver* observer_;
    Controller* controller_ = nullptr;
    CoilEntries entries_;  // as given, then as the calculation rewrote them
    bool build_enabled_ = false;
    StatusLine status_line_;
    std::string status_text_;
    bool status_is_line_ = false;
    std::int64_t yields_ = 0;
    std::size_t next_key_ = 0;
    std::int64_t next_due_ = 1;
    std::int64_t quiet_until_ = -1;
    WindEnd end_ = WindEnd::Stopped;
    bool restore_refused_ = false;
};

}  // namespace

ScriptedWindOutcome runScriptedWind(Port& port, Clock& clock, const ScriptedWindSetup& setup,
                                    WindObserver* observer) {
    ScriptPanel panel(setup, observer);
    Controller controller(port, clock, panel);
    panel.attach(controller);
    ScriptedWindOutcome outcome;

    // What start-up would have done, without choosing a port or checking the connection: the
    // run starts at the build command.
    controller.PORTADDRESS = setup.port_address;
    controller.initialiseConstants();
    controller.Option2_Click(setup.motor_mode);
    controller.setMachineInputs(setup.inputs);
    panel.setEnabled(Control::BUILD_BUTTON, false);

    controller.CALCULATE_BUTTON_Click();
    outcome.calculation = controller.lastCalculation();
    if (outcome.calculation.refusal) {
        outcome.not_wound = outcome.calculation.refusal->text;
        return outcome;
    }
    if (!outcome.calculation.can_build) {
        outcome.not_wound = outcome.calculation.nothing_to_wind.empty()
                                ? "nothing to wind"
                                : outcome.calculation.nothing_to_wind;
        return outcome;
    }

    if (observer != nullptr) {
        observer->beforeBuild(controller, clock.now());
    }
    controller.BUILD_BUTTON_Click();
    controller.switchCoilsOff();
    if (observer != nullptr) {
        observer->afterWind(controller);
    }

    outcome.end = panel.end();
    outcome.restore_refused = panel.restoreRefused();
    outcome.REVCOUNT = controller.REVCOUNT;
    outcome.SLIDECOUNT = controller.SLIDECOUNT;
    outcome.status = panel.statusText();
    outcome.yields = panel.yields();
    outcome.writes = controller.portWrites();
    outcome.wait_ms = controller.totalWaitMilliseconds();
    outcome.paused_by_outside_cut = controller.pausedByAnOutsideCut();
    outcome.sensed = controller.sensed;
    return outcome;
}

}  // namespace keldravost
