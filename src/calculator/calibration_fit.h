#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace keldravost {

// Learning from coils already wound: the operator's recipes hold what each coil measured, and
// the calculation says what it should have been. The ratio of the two, over every coil of a wire,
// is that wire's effective resistance factor: it takes in how the wire really packs (its
// insulation) and its copper's real resistance. Over every coil the same for the inductance:
// how the real winding differs from turns laid exactly one wire apart. Each factor says how many
// coils it came from and how widely they scattered, and is only ever shown beside the plain
// estimate, never instead of it.

// One measured coil: the plain estimates of its recipe and what was measured.
struct MeasuredCoil {
    std::string wire;  // which wire, as the calculation names it ("gauge 32")
    double estimated_ohms = 0;
    std::optional<double> measured_ohms;
    double estimated_uH = 0;
    std::optional<double> measured_uH;
    std::string source;  // where the measurement was read (the recipe's file), for messages
};

// Fewer coils than this give no factor: one coil cannot tell a factor from its own scatter.
inline constexpr int kLeastCoilsToCalibrate = 2;

struct CalibrationFactor {
    int coils = 0;
    double factor = 1;  // the mean of measured / estimated, over the coils kept
    double spread = 0;  // the coils' standard deviation about it, relative: 0.02 is 2 %
};

// A measurement far from every other of its kind (a mistyped 1962 for 196.2 ohms), left out of
// the fit. With three coils or more, each ratio is held against their median and the median of
// the deviations from it (the spread a single wild ratio cannot move), never closer than 1 % of
// the median, which is about what a workshop meter can tell.
inline constexpr double kOutlierDeviations = 4;
inline constexpr double kLeastRelativeDeviation = 0.01;
struct CalibrationOutlier {
    std::string source;    // the recipe it came from
    std::string quantity;  // "resistance" or "inductance"
    std::string wire;      // for a resistance, the wire whose coils it was held against
    double ratio = 0;      // measured over estimated
    double median = 0;     // the median ratio of its kind
};

struct Calibration {
    std::map<std::string, CalibrationFactor> resistance_by_wire;  // only wires with enough coils
    std::optional<CalibrationFactor> inductance;
    // How many coils each wire had, enough or not, so that a wire with too few can say so.
    std::map<std::string, int> resistance_coils_by_wire;
    int inductance_coils = 0;
    std::vector<CalibrationOutlier> outliers;  // left out of the counts and factors above
};

// "left out coil.kcoil: its measured resistance is 10.02 times the estimate, ..." for messages.
std::string outlierText(const CalibrationOutlier& outlier);

Calibration fitCalibration(const std::vector<MeasuredCoil>& coils);

// "calibrated from 7 coils: 4960 ohm ±2.0 %", the corrected estimate (plain times the factor)
// as the caller writes it; with too few coils "not calibrated: 1 measured coil, 2 needed".
std::string calibratedText(const std::optional<CalibrationFactor>& factor, int coils,
                           const std::string& corrected_text_with_unit);

// A coil's calibrated resistance and inductance as shown beside its plain estimates, each
// calibratedText: the resistance by its wire's factor, the inductance by the one of every wire.
struct CalibratedTexts {
    std::string resistance;
    std::string inductance;
};
CalibratedTexts calibratedTexts(const Calibration& calibration, const std::string& wire,
                                double plain_ohms, double plain_uH);

}  // namespace keldravost
