#include "app/recipe_file.h"

#include <sstream>

#include "app/datasheet_file.h"
#include "app/design_command.h"
#include "app/operator_file.h"
#include "calculator/message_text.h"
#include "journal/journal_file.h"
#include "journal/wind_log.h"

namespace keldravost {

namespace {

constexpr const char* kWhat = "coil recipe";

// A recipe goes where the operator names, but never over the settings file or the wind
// journal: "Save coil as" pointed at either (the file dialog asks only whether to replace)
// would lose the operator's settings or the record of an unfinished wind. The question is asked
// of exactly the file the rename replaces, so no link swapped meanwhile gets round it.
std::string saveRecipeBytes(const std::string& path, std::string_view bytes) {
    const std::vector<KeptFile> kept = filesTheProgramKeeps("");
    const auto may_replace = [&](const FileStamp* there) -> std::string {
        if (there == nullptr) {
            return {};
        }
        if (const KeptFile* file = keptFileAt(there->device, there->inode, kept)) {
            return "it is the " + file->what + " " + escapedForMessage(file->path) +
                   ", which the program reads and keeps, and a coil recipe never replaces it; "
                   "it was left as it is (choose another name)";
        }
        return {};
    };
    return saveOperatorFile(path, bytes, kWhat, nullptr, may_replace);
}

}  // namespace

RecipeFileRead readRecipeFile(const std::string& path) {
    RecipeFileRead result;
    if (path.empty()) {
        result.error = "the recipe file name is empty (give a recipe file, such as coil.kcoil)";
        return result;
    }
    OperatorFileRead file = readOperatorFile(path, kMaxRecipeBytes, kWhat);
    switch (file.outcome) {
        case OperatorFileRead::Outcome::Absent:
            result.error = path + ": no such file";
            return result;
        case OperatorFileRead::Outcome::Refused:
            result.error = std::move(file.problem);
            return result;
        case OperatorFileRead::Outcome::Read:
            break;
    }
    RecipeParse parse = parseRecipe(file.bytes);
    if (!parse.recipe) {
        result.error = recipeProblemText(path, parse.problem);
        return result;
    }
    result.recipe = std::move(parse.recipe);
    return result;
}

std::string saveRecipeFile(const std::string& path, const CoilRecipe& recipe) {
    const RecipeText text = recipeText(recipe);
    if (!text.ok()) {
        return recipeProblemText(path, text.problem) + "; nothing was saved";
    }
    return saveRecipeBytes(path, text.text);
}

std::vector<std::string> journalWindLines(const CoilEntries& entries, std::string& problem) {
    const std::string path = windJournalPath();
    if (path.empty()) {
        return {};
    }
    const std::optional<WindLog> log = readLastWindLog(path, problem);
    if (!log || !(log->record.entries == entries)) {
        return {};
    }
    return windLogLines(log->record);
}

CoilFileAccess coilFileAccess() {
    CoilFileAccess access;
    access.read = [](const std::string& path, std::string& error) {
        RecipeFileRead read = readRecipeFile(path);
        error = std::move(read.error);
        return std::move(read.recipe);
    };
    access.save = [](const std::string& path, std::string_view bytes, std::string_view) {
        return saveRecipeBytes(path, bytes);
    };
    access.datasheetTarget = [](const std::string& path, const std::string& recipe_path) {
        return datasheetTarget(path, filesTheProgramKeeps(recipe_path));
    };
    access.saveDatasheet = [](const std::string& path, const std::string& recipe_path,
                              std::string_view pdf) {
        return saveDatasheetFile(path, pdf, filesTheProgramKeeps(recipe_path));
    };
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
