#pragma once

#include <optional>
#include <string>
#include <vector>

#include "recipe/coil_recipe.h"
#include "ui/recipe_bar.h"

namespace keldravost {

// A recipe is a few hundred bytes; anything this large is not one.
inline constexpr std::size_t kMaxRecipeBytes = 256 * 1024;

struct RecipeFileRead {
    std::optional<CoilRecipe> recipe;
    // "PATH:LINE: FIELD: what is wrong", the way compilers and editors point at a line, or why
    // the file could not be read; empty when read.
    std::string error;
};

// Reads a recipe through the operator's-file rules: nothing that can block, only a regular file.
RecipeFileRead readRecipeFile(const std::string& path);

// Saves without ever damaging what was there (saveOperatorFile); returns the error, or empty.
std::string saveRecipeFile(const std::string& path, const CoilRecipe& recipe);

// The wind journal's log of its last wind when that wind was of a coil with these entries, as
// the datasheet's lines; none otherwise. A journal that cannot be read is told in problem.
std::vector<std::string> journalWindLines(const CoilEntries& entries, std::string& problem);

// The window's way to the same files: recipes read as above, recipes and datasheets saved
// through saveOperatorFile.
CoilFileAccess coilFileAccess();

}  // namespace keldravost
