#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calculator/coil_calculation.h"
#include "recipe/coil_recipe.h"

namespace keldravost {

// calc --datasheet: the coil's one-page PDF datasheet. The sheet is drawn with the window's
// libraries (Qt), which the Windows build does not have; there the option says so, and calc
// prints the calculation without it.

// The option's help, as calc --help shows it on this system.
extern const std::string_view kDatasheetOptionHelp;

// Saves the sheet of the coil to path, never over the recipe it was made from (recipe_path,
// empty for none) or any other file the program keeps. Returns why it could not be saved, or
// empty.
std::string saveCalcDatasheet(const std::string& path, const std::string& recipe_path,
                              const CoilRecipe& recipe, const CoilEntries& entries,
                              std::int16_t motor_mode, const CoilCalculation& calc,
                              std::vector<std::pair<std::string, std::string>> calibrated);

}  // namespace keldravost
