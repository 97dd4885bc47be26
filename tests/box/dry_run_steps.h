#pragma once

// The byte stream of a wind with its due times, exactly as the dry run writes it: what the box
// tests play to the firmware and hold the box's playing to.

#include <chrono>
#include <vector>

#include "box/step_stream.h"
#include "engine/key_script.h"
#include "engine/scripted_wind.h"
#include "support/entries_with.h"
#include "support/recording_port.h"
#include "time/clock.h"

namespace keldravost::testing {

inline std::vector<Step> dryRunSteps(const ScriptedWindSetup& setup) {
    VirtualClock clock;
    RecordingPort recorder(clock);
    (void)runScriptedWind(recorder, clock, setup);
    std::vector<Step> steps;
    for (const auto& write : recorder.writes()) {
        steps.push_back({std::chrono::duration_cast<std::chrono::microseconds>(write.time).count(),
                         write.value});
    }
    return steps;
}

// A short coil (0.1 in long, gauge 30) of turns at delay_ms, wound by keys.
inline ScriptedWindSetup shortCoil(const char* delay_ms, const char* keys = "H S",
                                   const char* turns = "40") {
    ScriptedWindSetup setup;
    setup.entries = entriesWith({{Entry::LENGTH, "0.1"},
                                 {Entry::WIRE_GAUGE, "30"},
                                 {Entry::WINDINGS, turns},
                                 {Entry::DELAY, delay_ms}});
    setup.keys = parseKeyScript(keys).keys;
    return setup;
}

}  // namespace keldravost::testing
