#include "calculator/estimate_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace keldravost {

namespace {

// The whole text, however many digits it has: a cut number reads as another number.
std::string formatted(const char* pattern, double value) {
    char buffer[48];
    const int length = std::snprintf(buffer, sizeof buffer, pattern, value);
    if (length < 0) {
        return {};
    }
    if (static_cast<std::size_t>(length) < sizeof buffer) {
        return buffer;
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), pattern, value);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace

std::string inductanceText(double inductance_uH) {
    if (!std::isfinite(inductance_uH) || inductance_uH < 0) {
        return {};
    }
    // Switch units where the rounded micro-henry text would need a fifth digit.
    if (inductance_uH < 999.95) {
        return formatted("%.1f \u00b5H", inductance_uH);
    }
    // Four significant digits in the unit that needs no more before the point: mH up to
    // 999.9 mH, then H, so a big coil reads "26.20 H", not "26195.6 mH".
    const bool henry = inductance_uH >= 999'950.0;
    const double value = inductance_uH / (henry ? 1e6 : 1e3);
    const char* unit = henry ? " H" : " mH";
    if (value < 9.9995) {
        return formatted("%.3f", value) + unit;
    }
    if (value < 99.995) {
        return formatted("%.2f", value) + unit;
    }
    return formatted("%.1f", value) + unit;
}

std::string differenceText(double measured, double estimate) {
    if (!std::isfinite(measured) || !std::isfinite(estimate) || estimate <= 0) {
        return {};
    }
    const double percent = (measured - estimate) / estimate * 100.0;
    // A difference that rounds to nothing is shown without a sign.
    if (std::fabs(percent) < 0.05) {
        return "0.0 %";
    }
    return formatted("%+.1f %%", percent);
}

std::string durationText(std::int64_t duration_ms) {
    const std::int64_t seconds = std::max<std::int64_t>(0, (duration_ms + 500) / 1000);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld",
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60));
    return buffer;
}

WindProgress windProgress(std::int32_t revcount, std::int32_t total_windings,
                          std::int32_t turns_per_layer, std::int32_t layers,
                          std::int64_t wind_estimate_ms, std::int64_t extra_ms, bool paused) {
    WindProgress progress;
    const std::string state = paused ? "paused, " : "";
    const std::int32_t done = std::max<std::int32_t>(0, revcount);
    progress.has_target = total_windings > 0;
    if (turns_per_layer > 0) {
        progress.layer = done / turns_per_layer + 1;
        if (layers > 0) {
            progress.layer = std::min(progress.layer, layers);
        }
    }
    if (!progress.has_target) {
        progress.text = state + "turn " + std::to_string(done) + ", no target";
        return progress;
    }
    const double fraction = std::min(1.0, static_cast<double>(done) / total_windings);
    progress.permille = static_cast<int>(fraction * 1000.0);
    progress.time_left_ms = static_cast<std::int64_t>(
        std::llround(static_cast<double>(wind_estimate_ms) * (1.0 - fraction)));
    progress.time_left_ms = std::max<std::int64_t>(0, progress.time_left_ms) +
                            (fraction < 1.0 ? std::max<std::int64_t>(0, extra_ms) : 0);
    progress.text = state + "layer " + std::to_string(progress.layer) + " of " +
                    std::to_string(layers) + ", " + durationText(progress.time_left_ms) + " left";
    return progress;
}

}  // namespace keldravost
