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
    OutputMode output_mode = OutputMode::Phases;  // what the box says its lines drive
    BoxPulseLimits pulse_limits;                  // STEP/DIR pulse rates it keeps
    std::chrono::microseconds round_trip{0};
};

}  // namespace keldravost
