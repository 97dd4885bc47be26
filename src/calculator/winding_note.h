#pragma once

#include <string>

#include "calculator/coil_calculation.h"

namespace keldravost {

// What the operator should know before winding a calculated coil, in plain words: a delay no
// motor can follow, and a wire too thick for the carriage to keep up with the winder. Empty when
// there is nothing to say. The window shows it in the status line after the calculation, and
// `calc` prints it under the results.
std::string windingNote(const CoilCalculation& calculation);

// The sentence of that note for a delay no motor can follow (under 1 ms a step), empty for any
// other delay. A port that turns motors refuses to wind such a coil and says this.
std::string motorRateNote(const WindingTargets& targets);

}  // namespace keldravost
