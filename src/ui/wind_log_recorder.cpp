#include "ui/wind_log_recorder.h"

namespace keldravost {

std::vector<std::string> seenWindLines(const SeenWind& wind) {
    std::vector<std::string> lines = {
        "Started  " + wind.start,
        "Ended  " + (wind.end.empty() ? std::string("still winding") : wind.end),
        "Pauses  " + std::to_string(wind.pauses),
        "Turns done  " + std::to_string(wind.turns_done) + " of " +
            std::to_string(wind.turns_target),
    };
    if (!wind.sensed.empty()) {
        lines.push_back("Sensed  " + wind.sensed);
    }
    return lines;
}

void WindLogRecorder::observe(bool winding, std::int32_t revcount, std::int32_t total_windings,
                              const std::string& now, const std::string& sensed) {
    if (winding && !was_winding_) {
        // Continuing ("C") goes on from the turn count it stopped at; homing ("H") before a new
        // start ("S") sets it back to 0, and so does a fresh coil.
        const bool continues = log_ && stopped_short_ && revcount >= log_->turns_done &&
                               total_windings == log_->turns_target;
        if (continues) {
            ++log_->pauses;
            log_->end.clear();
        } else {
            log_ = SeenWind{now, {}, 0, revcount, total_windings, sensed};
        }
    }
    if (log_ && (winding || was_winding_)) {
        log_->turns_done = revcount;
        log_->sensed = sensed;
    }
    if (!winding && was_winding_ && log_) {
        log_->end = now;
        stopped_short_ = revcount < total_windings;
    }
    was_winding_ = winding;
}

}  // namespace keldravost
