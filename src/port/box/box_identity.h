#pragma once

#include <chrono>

#include "port/step_dir_machine.h"

namespace keldravost {

// What a step box said about itself when it was connected, and the link's round trip.
struct BoxIdentity {
    int firmware_major = 0;
    int firmware_minor = 0;
    int protocol = 0;
    int queue_capacity = 0;
    int tick_us = 0;
    int watchdog_ms = 0;
    bool no_machine = true;  // the status line reads high
    int off_reason = 0;      // why its lines were off before this program spoke to it
    // What the box says its lines drive. Until a wind names the machine, nothing: every line
    // is an input, held off by the board's resistors.
    bool mode_named = false;
    OutputMode output_mode = OutputMode::Phases;
    BoxPulseLimits pulse_limits;  // STEP/DIR pulse rates it keeps
    std::chrono::microseconds round_trip{0};
};

}  // namespace keldravost
