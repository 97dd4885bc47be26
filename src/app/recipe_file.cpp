#include "app/recipe_file.h"

#include <sstream>

#include "app/kept_files.h"
#include "app/operator_file.h"
#include "calculator/message_text.h"
#include "journal/journal_file.h"
#include "journal/wind_log.h"
#include "port/file_system.h"

namespace keldravost {

namespace {

constexpr const char* kWhat = "coil recipe";

}  // namespace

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
            return "it is the " + file->what + " " + pathForMessage(file->path) +
                   ", which the program reads and keeps, and a coil recipe never replaces it; "
                   "it was left as it is (choose another name)";
        }
        return {};
    };
    return saveOperatorFile(path, bytes, kWhat, nullptr, may_replace);
}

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
    // Only this path sets the recipe, and it leaves error empty; the earlier returns set error and
    // no recipe.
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
    // The last wind of a different coil counts as no log, not as a problem.
    if (!log || !(log->record.entries == entries)) {
        return {};
    }
    return windLogLines(log->record);
}

}  // namespace keldravost
