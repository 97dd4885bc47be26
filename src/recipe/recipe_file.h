#pragma once

#include <optional>
#include <string>

#include "recipe/coil_recipe.h"

namespace keldravost {

// A recipe is a few hundred bytes; anything this large is not one.
inline constexpr std::size_t kMaxRecipeBytes = 256 * 1024;

struct RecipeFileRead {
    std::optional<CoilRecipe> recipe;
    // "PATH:LINE: FIELD: what is wrong", the way compilers and editors point at a line; empty
    // when read.
    std::string error;
};

RecipeFileRead readRecipeFile(const std::string& path);

// Saves without ever damaging what was there (see saveOwnedFile); returns the error, or empty.
std::string saveRecipeFile(const std::string& path, const CoilRecipe& recipe);

// "PATH:LINE: FIELD: message", leaving out what the problem does not have.
std::string recipeProblemText(const std::string& path, const RecipeProblem& problem);

}  // namespace keldravost
