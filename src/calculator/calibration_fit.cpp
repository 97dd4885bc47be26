/*
 * Turns measured coils into correction factors and words them for display. fitCalibration divides
 * each measurement by its estimate, groups resistance ratios by wire and pools inductance ratios
 * over every wire, then sends each group through withoutOutliers and, if enough ratios remain,
 * factorOf. calibratedTexts looks the results up for one coil and has calibratedText phrase them.
 * Nothing is kept between calls: the Calibration carries the counts, factors and outliers from the
 * fit to the texts.
 */
#include "calculator/calibration_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "calculator/estimate_text.h"
#include "calculator/grid_inductance.h"

namespace keldravost {

namespace {

// The factor of a set of ratios (measured over estimated): their mean, and their sample
// standard deviation relative to it.
CalibrationFactor factorOf(const std::vector<double>& ratios) {
    // Needs at least one ratio, since the mean divides by the count; fitCalibration calls it only
    // with kLeastCoilsToCalibrate or more. Ratios 1.02 and 1.06 give factor 1.04 and spread
    // sqrt(0.0008 / 1) / 1.04, about 0.027.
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
    factor.spread = factor.coils > 1 ? std::sqrt(squares / (factor.coils - 1)) / factor.factor : 0;
    return factor;
}

// Points into the vector given to fitCalibration, so a Ratio must not outlive it; withoutOutliers
// reads the coil's source through the pointer without a null check.
struct Ratio {
    double value = 0;
    const MeasuredCoil* coil = nullptr;
};

// Takes a copy because sorting reorders it. The list must not be empty: there would be no middle
// element to read.
double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The ratios far from their median, moved to outliers; the rest returned.
std::vector<double> withoutOutliers(const std::vector<Ratio>& ratios, const std::string& quantity,
                                    const std::string& wire,
                                    std::vector<CalibrationOutlier>& outliers) {
    std::vector<double> values;
    for (const Ratio& ratio : ratios) {
        values.push_back(ratio.value);
    }
    // This also returns an empty list early, which medianOf could not take.
    if (static_cast<int>(values.size()) < kLeastCoilsToCalibrate + 1) {
        return values;  // two coils cannot tell which of them is the wrong one
    }
    const double median = medianOf(values);
    std::vector<double> deviations;
    for (const double value : values) {
        deviations.push_back(std::fabs(value - median));
    }
    // 1.4826 times the median deviation is the standard deviation of a normal scatter.
    const double scale =
        std::max(1.4826 * medianOf(deviations), kLeastRelativeDeviation * std::fabs(median));
    std::vector<double> kept;
    for (const Ratio& ratio : ratios) {
        // Ratios 1.00, 1.02 and 10.02 have median 1.02 and deviations 0.02, 0 and 9. Their median,
        // 0.02, gives a scale of about 0.0297 and a limit of about 0.119, so only 10.02 is left
        // out.
        if (std::fabs(ratio.value - median) > kOutlierDeviations * scale) {
            outliers.push_back({ratio.coil->source, quantity, wire, ratio.value, median});
        } else {
            kept.push_back(ratio.value);
        }
    }
    return kept;
}

// The estimate is a divisor, so zero must not pass. Requiring both figures to be positive also
// keeps a negative or NaN ratio out of the means.
bool usable(const std::optional<double>& measured, double estimate) {
    return measured && std::isfinite(*measured) && *measured > 0 && std::isfinite(estimate) &&
           estimate > 0;
}

}  // namespace

Calibration fitCalibration(const std::vector<MeasuredCoil>& coils) {
    std::map<std::string, std::vector<Ratio>> resistance_by_wire;
    std::vector<Ratio> inductance;
    for (const MeasuredCoil& coil : coils) {
        // Resistance and inductance are tested separately, so a coil with only one usable
        // measurement still counts for that one.
        if (usable(coil.measured_ohms, coil.estimated_ohms)) {
            resistance_by_wire[coil.wire].push_back(
                {*coil.measured_ohms / coil.estimated_ohms, &coil});
        }
        if (usable(coil.measured_uH, coil.estimated_uH)) {
            inductance.push_back({*coil.measured_uH / coil.estimated_uH, &coil});
        }
    }
    Calibration calibration;
    for (const auto& [wire, wire_ratios] : resistance_by_wire) {
        const std::vector<double> ratios =
            withoutOutliers(wire_ratios, "resistance", wire, calibration.outliers);
        // Counted after the outliers are gone and stored even when too low for a factor, so that
        // calibratedText can report it.
        calibration.resistance_coils_by_wire[wire] = static_cast<int>(ratios.size());
        if (static_cast<int>(ratios.size()) >= kLeastCoilsToCalibrate) {
            calibration.resistance_by_wire[wire] = factorOf(ratios);
        }
    }
    const std::vector<double> inductance_ratios =
        withoutOutliers(inductance, "inductance", "", calibration.outliers);
    calibration.inductance_coils = static_cast<int>(inductance_ratios.size());
    if (calibration.inductance_coils >= kLeastCoilsToCalibrate) {
        calibration.inductance = factorOf(inductance_ratios);
    }
    return calibration;
}

std::string outlierText(const CalibrationOutlier& outlier) {
    char text[320];
    // A text too long for the buffer is cut short but still terminated. An inductance outlier has
    // an empty wire, which drops the " of " as well.
    std::snprintf(text, sizeof text,
                  "left out %s: its measured %s is %.3g times the estimate, far from the %.3g "
                  "of the other coils%s%s (a mistyped measurement?)",
                  outlier.source.c_str(), outlier.quantity.c_str(), outlier.ratio, outlier.median,
                  outlier.wire.empty() ? "" : " of ", outlier.wire.c_str());
    return text;
}

// The coils argument is used only when there is no factor; otherwise the factor's own count is
// shown.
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
    // A wire without any usable resistance has no entry here and is reported as 0 measured coils.
    const auto coils = calibration.resistance_coils_by_wire.find(wire);
    char ohms[48];
    std::snprintf(ohms, sizeof ohms, "%.1f ohm",
                  plain_ohms * (resistance ? resistance->factor : 1));
    // Without a factor the plain figure is multiplied by 1, and calibratedText then leaves it out
    // of its text.
    const double inductance_factor = calibration.inductance ? calibration.inductance->factor : 1;
    return {calibratedText(resistance,
                           coils == calibration.resistance_coils_by_wire.end() ? 0 : coils->second,
                           ohms),
            calibratedText(calibration.inductance, calibration.inductance_coils,
                           inductanceText(plain_uH * inductance_factor))};
}

}  // namespace keldravost
