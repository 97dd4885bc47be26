#pragma once

#include <string>

#include "calculator/coil_calculation.h"

namespace keldravost {

// What the operator should know before winding a calculated coil, in plain words: a delay no
// motor can follow, and a wire too thick for the carriage to keep up with the winder. Empty when
// there is nothing to say. The window shows it in the status line after the calculation, and
// `calc` prints it under the results.
std::string windingNote(const CoilCalculation& calculation);

}  // namespace keldravost
