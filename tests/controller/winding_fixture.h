#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>

#include "controller/controller.h"
#include "recording_panel.h"
#include "support/recording_port.h"

namespace keldravost {

// A controller on the virtual clock with a recording port and panel, set up as after start-up
// with the default coil's targets: gauge 32 on a 1 inch winding length (17 carriage steps a
// turn on every other winder step, 88 turns a layer, 1496 carriage steps a layer), 3 ms a step.
class WindingFixture : public ::testing::Test {
  protected:
    static constexpr std::int16_t kPort = 0x378;

    VirtualClock clock;
    RecordingPort port{clock};
    RecordingPanel panel;
    Controller ctl{port, clock, panel};

    void SetUp() override {
        ctl.initialiseConstants();
        ctl.Option2_Click(0);
        ctl.PORTADDRESS = kPort;
        setTargets(17, 2, 1496, 1760, 3);
    }

    void setTargets(std::int32_t slidesteps_per_wind, std::int16_t step_ratio,
                    std::int32_t max_slidesteps, std::int32_t total_windings,
                    std::int16_t delay_ms) {
        ctl.SLIDESTEPS_PER_WIND = slidesteps_per_wind;
        ctl.STEP_RATIO = step_ratio;
        ctl.MAX_SLIDESTEPS = max_slidesteps;
        ctl.TOTAL_WINDINGS = total_windings;
        ctl.MILLISECOND_DELAY = delay_ms;
    }

    // The build command with operator actions at given yields (numbered from 1); the loop ends
    // at the yield stop_after, or earlier when stop_when says so.
    void build(std::map<std::int64_t, std::function<void()>> actions, std::int64_t stop_after,
               std::function<bool(std::int64_t, YieldPoint)> stop_when = {}) {
        panel.on_yield = [this, actions = std::move(actions), stop_after,
                          stop_when = std::move(stop_when)](std::int64_t n, YieldPoint point) {
            if (auto found = actions.find(n); found != actions.end()) {
                found->second();
            }
            if (n >= stop_after || (stop_when && stop_when(n, point))) {
                ctl.requestStop();
            }
        };
        ctl.BUILD_BUTTON_Click();
    }

    std::function<void()> key(char k) {
        return [this, k] { ctl.BUILD_BUTTON_KeyPress(k); };
    }

    // Home then start: "H" at yield 1, "S" at yield 2, so that winding begins at yield 3.
    std::map<std::int64_t, std::function<void()>> homeAndStart() {
        return {{1, key('H')}, {2, key('S')}};
    }

    std::size_t writesSoFar() const { return port.writes().size(); }
};

}  // namespace keldravost
