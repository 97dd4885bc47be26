#pragma once

#include <cstdint>
#include <string>

namespace keldravost {

// How the program shows the estimates beside the calculation's results and the progress of a
// wind. Plain functions of numbers, so that the texts can be checked without a window.

// "123.4 µH" (UTF-8) below a millihenry, else "1.234 mH", "12.34 mH", "123.4 mH", and from a
// henry "1.000 H", "26.20 H", "1196.0 H"; empty when there is nothing sensible to show (negative
// or not a number).
std::string inductanceText(double inductance_uH);

// How far a measured value lies from its estimate, in percent of the estimate, signed and to one
// decimal: "+2.3 %", "-0.4 %", "0.0 %"; empty when there is no estimate to compare with (none,
// zero, or not a number) or the measurement is not a number.
std::string differenceText(double measured, double estimate);

// "H:MM:SS", to the nearest second; negative durations show as 0:00:00.
std::string durationText(std::int64_t duration_ms);

struct WindProgress {
    int permille = 0;  // turns done of the target, 0 to 1000
    int layer = 0;     // the layer being wound, 1 to layers
    std::int64_t time_left_ms = 0;
    bool has_target = false;  // false when the target is 0 and winding never stops by itself
    std::string text;         // "layer 3 of 20, 0:02:15 left"
};

// Progress of a wind of total_windings turns, turns_per_layer to a layer, that takes
// wind_estimate_ms from home: the time left is the estimate's share of the turns still to wind,
// plus extra_ms the plain wind did not have (a restart's soft start). A paused wind says so:
// "paused, layer 3 of 20, 0:02:19 left".
WindProgress windProgress(std::int32_t revcount, std::int32_t total_windings,
                          std::int32_t turns_per_layer, std::int32_t layers,
                          std::int64_t wind_estimate_ms, std::int64_t extra_ms = 0,
                          bool paused = false);

}  // namespace keldravost
