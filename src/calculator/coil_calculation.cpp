#include "calculator/coil_calculation.h"

namespace keldravost {
CoilCalculation calculateCoil(const CoilEntries&) { return {}; }
}  // namespace keldravost
