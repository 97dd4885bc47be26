#pragma once

#include "ui/recipe_bar.h"

namespace keldravost {

// The window's way to the operator's coil files: recipes read as readRecipeFile reads them,
// recipes and datasheets saved through saveOperatorFile, never over a file the program keeps.
CoilFileAccess coilFileAccess();

}  // namespace keldravost
