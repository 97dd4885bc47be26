/*
 * Fills a set of callbacks that pass the window's file work on to the recipe, datasheet and design
 * functions; the lambdas capture nothing, so they hold no state between calls.
 */
#include "app/coil_file_access.h"

#include <sstream>

#include "app/datasheet_file.h"
#include "app/design_command.h"
#include "app/recipe_file.h"

namespace keldravost {

CoilFileAccess coilFileAccess() {
    CoilFileAccess access;
    // Each read overwrites error, so a message from an earlier read does not linger.
    access.read = [](const std::string& path, std::string& error) {
        RecipeFileRead read = readRecipeFile(path);
        error = std::move(read.error);
        return std::move(read.recipe);
    };
    // The third argument is ignored; only path and bytes reach the save.
    access.save = [](const std::string& path, std::string_view bytes, std::string_view) {
        return saveRecipeBytes(path, bytes);
    };
    access.datasheetTarget = [](const std::string& path, const std::string& recipe_path) {
        return datasheetTarget(path, filesTheProgramKeeps(recipe_path));
    };
    // The kept files are listed again from this call's recipe_path, not carried over from
    // datasheetTarget.
    access.saveDatasheet = [](const std::string& path, const std::string& recipe_path,
                              std::string_view pdf) {
        return saveDatasheetFile(path, pdf, filesTheProgramKeeps(recipe_path));
    };
    // Text written to said comes back in problems even when a calibration was learned.
    access.learn = [](const std::string& folder, std::string& problems) {
        std::ostringstream said;
        const std::optional<LearnedCalibration> learned = learnFromFolder(folder, said, "");
        problems = said.str();
        return learned ? std::optional<Calibration>(learned->calibration) : std::nullopt;
    };
    access.lastWind = [](const CoilEntries& entries) {
        std::string problem;  // a journal that cannot be read just gives no log here
        return journalWindLines(entries, problem);
    };
    return access;
}

}  // namespace keldravost
