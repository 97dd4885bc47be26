/*
 * Joins the counts that apply to a wind into one comma-separated line of text.
 */
#include "controller/sensed_wind.h"

namespace keldravost {

namespace {

std::string counted(std::int32_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string turnsCheckedText(bool turn_sensor_fitted, const SensedCounts& counts,
                             std::int32_t turns_wound) {
    std::string text;
    // The separator depends on what is already there, so a lone break reads "1 wire break" without
    // a leading comma.
    const auto add = [&text](const std::string& part) {
        text += (text.empty() ? "" : ", ") + part;
    };
    if (turn_sensor_fitted) {
        add("turns checked " + std::to_string(counts.turns_sensed) + " of " +
            std::to_string(turns_wound));
        // Misses are told only beside the checked turns, so without a turn sensor they stay out.
        if (counts.turns_missed > 0) {
            add(std::to_string(counts.turns_missed) + " missed");
        }
    }
    // Breaks and stops don't depend on the turn sensor.
    if (counts.wire_breaks > 0) {
        add(counted(counts.wire_breaks, "wire break", "wire breaks"));
    }
    if (counts.emergency_stops > 0) {
        add(counted(counts.emergency_stops, "emergency stop", "emergency stops"));
    }
    return text;
}

}  // namespace keldravost
