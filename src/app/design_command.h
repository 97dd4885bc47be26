#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/json_writer.h"
#include "calculator/calibration_fit.h"
#include "calculator/coil_calculation.h"
#include "recipe/coil_recipe.h"

namespace keldravost {

// calc's design options: a target to solve for (--target-ohms, --target-uH, --target-fill), the
// flanges (--max-diameter), an own wire (--wire-dia, --wire-ohms, --wire-od, --wire-amps) and
// the folder of measured recipes to learn from (--learn-from).
std::span<const CommandOption> designOptions();

// What calc does after the design part has run: end with exit_code, or go on to the plain
// calculation of these entries (the coil the design chose, or the entries as given).
struct DesignOutcome {
    std::optional<int> exit_code;
    CoilEntries entries;
    // --max-diameter, the flanges' diameter, inches, for the calculation to say whether the coil
    // fits between them.
    std::optional<double> max_diameter_in;
    // With --json and --datasheet: the design's object, to print once the chosen coil's sheet
    // is saved (a sheet that cannot be saved is then the one object printed).
    std::string design_json;
};

struct LearnedCalibration;

// Runs what the design options ask: a target solved on one wire (the layer counts printed, then
// the chosen coil's calculation as always) or over every gauge ("--gauge any"), or the coil of an
// own wire (with learned, its calibrated figures beside). Without any of them, does nothing and
// goes on with the entries.
DesignOutcome runDesign(const OptionParser& parser, const CoilRecipe& recipe,
                        const CoilEntries& entries, const LearnedCalibration* learned,
                        std::ostream& out, std::ostream& err);

// --learn-from DIR: every recipe (*.kcoil) in DIR with a measured value, read through the
// operator's-file rules and never written, fitted. Recipes that cannot be read or calculated are
// told on err and left out. nullopt without the option, or when DIR cannot be listed (told on
// err).
struct LearnedCalibration {
    Calibration calibration;
    int recipes_read = 0;
    // Why each recipe left out was left out (it could not be read or calculated, or its
    // measurement is far from every other of its kind), as told on err.
    std::vector<std::string> left_out;
};
std::optional<LearnedCalibration> learnFromOptions(const OptionParser& parser, std::ostream& err);
// The same for any folder (the one the window remembers); each message on err starts with
// said_as.
std::optional<LearnedCalibration> learnFromFolder(const std::string& folder, std::ostream& err,
                                                  const std::string& said_as);

// The calibrated estimates of a calculated coil, label and text, as calc's table and the
// datasheet show them beside the plain ones.
std::vector<std::pair<std::string, std::string>> calibratedRows(const LearnedCalibration& learned,
                                                                const CoilCalculation& calc);

// The same as the member "calibrated" of calc's JSON object: the calibrated figures (null where
// too few coils give none), the factors, their spreads and coil counts, and the recipes left out.
void writeCalibrated(JsonWriter& json, const LearnedCalibration& learned,
                     const CoilCalculation& calc);
// The same for a coil of any wire, by its wire's name and plain figures.
void writeCalibratedCoil(JsonWriter& json, const LearnedCalibration& learned,
                         const std::string& wire, double plain_ohms, double plain_uH);

}  // namespace keldravost
