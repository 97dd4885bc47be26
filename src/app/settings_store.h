#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "calculator/coil_calculation.h"
#include "port/step_dir_machine.h"

namespace keldravost {

// The operator's entries and choices that survive between runs: application "KELDRAVOST",
// group "STARTUP", every value a text, in the user's XDG config directory
// ($XDG_CONFIG_HOME/KELDRAVOST/KELDRAVOST.conf, ~/.config when that is unset).
struct SavedSettings {
    CoilEntries entries;
    std::int16_t printer_port = 0;  // Option1 index, 0 to 2
    std::int16_t motor_mode = 0;    // Option2 index, 0 or 1
    // The USB step box's device (/dev/ttyACM0) last chosen on the window's command line, the
    // port choice while no other is given; empty for none (a --port of another kind clears it).
    std::string step_box;
    // What the step box's lines drive, in a group of its own ("MACHINE"), written only once it
    // differs from the four-coil machine or the file already has the group.
    MachineSettings machine;
    // The folder of measured recipes Design coil learns from; empty for none.
    std::string learn_from_folder;
};

// The defaults of a first run.
SavedSettings defaultSettings();

// Reads the saved settings; what is absent takes its default. A port or mode that names no
// button falls back to the default with a warning. The entry texts come back exactly as saved,
// valid or not: they are checked when used. A file that is not a regular file, is far larger
// than any settings file, keeps changing while it is read, or holds damaged lines is reported
// on warnings, naming it and what is wrong; of a damaged file the sound lines are read.
SavedSettings loadSettings(std::ostream& warnings);

// Saves all seven keys into the file as it is now, keeping its other keys, through a temporary
// file renamed over it (saveOperatorFile). Returns false, with a warning that names the file,
// when it could not be written, or when the file as it is now is not one that can be read
// cleanly: a file we could not read is never written over, so it stays exactly as it was.
bool saveSettings(const SavedSettings& settings, std::ostream& warnings);

// Where the settings live, for messages and tests.
std::string settingsFilePath();

}  // namespace keldravost
