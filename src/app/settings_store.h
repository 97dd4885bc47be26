#pragma once

#include <cstdint>
#include <ostream>

#include "calculator/coil_calculation.h"

namespace keldravost {

// The operator's entries and choices that survive between runs: application "KELDRAVOST",
// group "STARTUP", every value a text, in the user's XDG config directory
// (~/.config/KELDRAVOST/KELDRAVOST.conf).
struct SavedSettings {
    CoilEntries entries;
    std::int16_t printer_port = 0;  // Option1 index, 0 to 2
    std::int16_t motor_mode = 0;    // Option2 index, 0 or 1
};

// The defaults of a first run.
SavedSettings defaultSettings();

// Reads the saved settings; what is absent takes its default. A port or mode that names no
// button, or a store that cannot be read, falls back to the default with a warning.
SavedSettings loadSettings(std::ostream& warnings);

// Saves all seven keys. Returns false (with a warning) when the store could not be written.
bool saveSettings(const SavedSettings& settings, std::ostream& warnings);

}  // namespace keldravost
