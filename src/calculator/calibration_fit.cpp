/*
 * Turns pairs of measured and estimated coil values into correction factors, and turns those
 * factors into display text. fitCalibration gathers the ratios, by wire for resistance and in one
 * pool for inductance, and has factorOf reduce each group that is large enough. calibratedTexts
 * then takes the finished Calibration, scales one coil's plain estimates and words both results
 * through calibratedText. Nothing is kept between calls, so a new measurement counts only after
 * another fit.
 */
#include "calculator/calibration_fit.h"

#include <cmath>
#include <cstdio>

#include "calculator/estimate_text.h"
#include "calculator/grid_inductance.h"

namespace keldravost {

namespace {

// The factor of a set of ratios (measured over estimated): their mean, and their sample
// standard deviation relative to it.
CalibrationFactor factorOf(const std::vector<double>& ratios) {
    // The ratios must not be empty, since the mean divides by their count; fitCalibration ensures
    // this with its minimum.
    CalibrationFactor factor;
    factor.coils = static_cast<int>(ratios.size());
    double sum = 0;
    for (const double ratio : ratios) {
        sum += ratio;
    }
    factor.factor = sum / factor.coils;
    double squares = 0;
    for (const double ratio : ratios) {
        squares += (ratio - factor.factor) * (ratio - factor.factor);
    }
    // Dividing by one less than the count needs at least two coils. Ratios 1.00 and 1.04 give a
    // mean of 1.02, squares summing to 0.0008 and a spread of about 0.028.
    factor.spread = factor.coils > 1 ? std::sqrt(squares / (factor.coils - 1)) / factor.factor : 0;
    return factor;
}

bool usable(const std::optional<double>& measured, double estimate) {
    return measured && std::isfinite(*measured) && *measured > 0 && std::isfinite(estimate) &&
           estimate > 0;
}

}  // namespace

Calibration fitCalibration(const std::vector<MeasuredCoil>& coils) {
    std::map<std::string, std::vector<double>> resistance_ratios;
    std::vector<double> inductance_ratios;
    for (const MeasuredCoil& coil : coils) {
        // Resistance and inductance are judged separately, so a coil with only one usable
        // measurement still counts for that one.
        if (usable(coil.measured_ohms, coil.estimated_ohms)) {
            resistance_ratios[coil.wire].push_back(*coil.measured_ohms / coil.estimated_ohms);
        }
        if (usable(coil.measured_uH, coil.estimated_uH)) {
            inductance_ratios.push_back(*coil.measured_uH / coil.estimated_uH);
        }
    }
    Calibration calibration;
    for (const auto& [wire, ratios] : resistance_ratios) {
        // Stored before the minimum is tested, so the count is there even when no factor is.
        calibration.resistance_coils_by_wire[wire] = static_cast<int>(ratios.size());
        if (static_cast<int>(ratios.size()) >= kLeastCoilsToCalibrate) {
            calibration.resistance_by_wire[wire] = factorOf(ratios);
        }
    }
    calibration.inductance_coils = static_cast<int>(inductance_ratios.size());
    if (calibration.inductance_coils >= kLeastCoilsToCalibrate) {
        calibration.inductance = factorOf(inductance_ratios);
    }
    return calibration;
}

std::string calibratedText(const std::optional<CalibrationFactor>& factor, int coils,
                           const std::string& corrected_text_with_unit) {
    if (!factor) {
        return "not calibrated: " + std::to_string(coils) + " measured coil" +
               (coils == 1 ? "" : "s") + ", " + std::to_string(kLeastCoilsToCalibrate) + " needed";
    }
    return "calibrated from " + std::to_string(factor->coils) +
           " coils: " + corrected_text_with_unit + " " + uncertaintyText(factor->spread);
}

CalibratedTexts calibratedTexts(const Calibration& calibration, const std::string& wire,
                                double plain_ohms, double plain_uH) {
    std::optional<CalibrationFactor> resistance;
    if (const auto found = calibration.resistance_by_wire.find(wire);
        found != calibration.resistance_by_wire.end()) {
        resistance = found->second;
    }
    const auto coils = calibration.resistance_coils_by_wire.find(wire);
    char ohms[48];
    std::snprintf(ohms, sizeof ohms, "%.1f ohm",
                  plain_ohms * (resistance ? resistance->factor : 1));
    // Without a factor, the text scaled by 1 is never shown, because calibratedText returns its
    // "not calibrated" wording instead.
    const double inductance_factor = calibration.inductance ? calibration.inductance->factor : 1;
    return {calibratedText(resistance,
                           coils == calibration.resistance_coils_by_wire.end() ? 0 : coils->second,
                           ohms),
            calibratedText(calibration.inductance, calibration.inductance_coils,
                           inductanceText(plain_uH * inductance_factor))};
}

}  // namespace keldravost
