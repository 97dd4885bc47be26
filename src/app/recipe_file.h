#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recipe/coil_recipe.h"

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
// saveRecipeBytes saves a recipe's text as it was made (the window's own).
std::string saveRecipeBytes(const std::string& path, std::string_view bytes);
std::string saveRecipeFile(const std::string& path, const CoilRecipe& recipe);

// The wind journal's log of its last wind when that wind was of a coil with these entries, as
// the datasheet's lines; none otherwise. A journal that cannot be read is told in problem.
std::vector<std::string> journalWindLines(const CoilEntries& entries, std::string& problem);

}  // namespace keldravost
