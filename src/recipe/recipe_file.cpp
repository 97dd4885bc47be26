/*
 * Joins the recipe format to the disk: reading goes from bytes to parsed recipe, saving from
 * recipe to text to file, and a failure at either stage comes back as one message with the path.
 */
#include "recipe/recipe_file.h"

#include "recipe/file_access.h"

namespace keldravost {

std::string recipeProblemText(const std::string& path, const RecipeProblem& problem) {
    std::string text = path;
    if (problem.line > 0) {
        text += ":" + std::to_string(problem.line);
    }
    text += ": ";
    if (!problem.field.empty()) {
        text += problem.field + ": ";
    }
    return text + problem.message;
}

// Sets either the recipe or the error, not both.
RecipeFileRead readRecipeFile(const std::string& path) {
    RecipeFileRead result;
    FileRead file = readOwnedFile(path, kMaxRecipeBytes);
    if (!file.error.empty()) {
        result.error = std::move(file.error);
        return result;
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
    // The whole text is made before the file is touched, so a recipe that cannot be written leaves
    // the old file alone.
    const RecipeText text = recipeText(recipe);
    if (!text.ok()) {
        return recipeProblemText(path, text.problem) + "; nothing saved";
    }
    return saveOwnedFile(path, text.text);
}

}  // namespace keldravost
