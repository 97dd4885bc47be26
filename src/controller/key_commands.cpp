// The operator's key commands on BUILD COIL as a table: for each key, the COMMAND_STATE it acts
// in and what it sets. BUILD_BUTTON_KeyPress looks the key up and applies the row.

#include "controller/key_commands.h"

#include <algorithm>

#include "controller/controller.h"

namespace keldravost {

namespace {

using Command = CommandState;
using Winder = WinderState;
using Carriage = CarriageState;
using Display = DisplayState;

constexpr auto kKeyRules = std::to_array<KeyRule>({
    // Before homing: jog the carriage either way, or stop the jog.
    {.key = 'R',
     .needs = Command::GETSTART,
     .winder = Winder::PAUSE,
     .carriage = Carriage::FORWARD,
     .display = Display::HOMESTATUS,
     .jog = true,
     .soft_start = true},
    {.key = 'L',
     .needs = Command::GETSTART,
     .winder = Winder::PAUSE,
     .carriage = Carriage::BACKWARD,
     .display = Display::HOMESTATUS,
     .jog = true,
     .first_phase = true,
     .soft_start = true},
    {.key = 'P',
     .needs = Command::GETSTART,
     .winder = Winder::PAUSE,
     .carriage = Carriage::PAUSE,
     .display = Display::INIT,
     .jog = true,
     .coils_off = true},
    // Home: the carriage stands where the coil starts.
    {.key = 'H',
     .needs = Command::GETSTART,
     .command = Command::INITHOME,
     .winder = Winder::PAUSE,
     .carriage = Carriage::PAUSE,
     .display = Display::START,
     .jog = false,
     .homes = true,
     .coils_off = true},
    {.key = 'S',
     .needs = Command::INITHOME,
     .command = Command::STARTWIND,
     .winder = Winder::FORWARD,
     .carriage = Carriage::FORWARD,
     .display = Display::WINDSTATUS,
     .jog = false,
     .soft_start = true},
    // Pause a wind, keeping the carriage's way for "C". The coils go off at the next loop turn.
    {.key = 'P',
     .needs = Command::STARTWIND,
     .command = Command::INITHOME,
     .winder = Winder::PAUSE,
     .carriage = Carriage::PAUSE,
     .display = Display::WINDSTATUS,
     .saves_way = true},
    {.key = 'C',
     .needs = Command::INITHOME,
     .command = Command::STARTWIND,
     .winder = Winder::FORWARD,
     .display = Display::WINDSTATUS,
     .takes_saved_way = true,
     .soft_start = true},
    // End the wind, in any state.
    {.key = 'T',
     .command = Command::GETSTART,
     .winder = Winder::INITHOME,
     .carriage = Carriage::INITHOME,
     .display = Display::NOUPDATE,
     .ends_wind = true},
});

}  // namespace

std::string keyCommandList() {
    std::string list;
    for (const KeyCommand& command : kKeyCommands) {
        if (!list.empty()) {
            list += ' ';
        }
        list += command.key;
    }
    return list;
}

const KeyCommand* findKeyCommand(char typed) {
    const std::int16_t key = upperCaseKey(typed);
    const auto found =
        std::find_if(kKeyCommands.begin(), kKeyCommands.end(),
                     [key](const KeyCommand& command) { return command.key == key; });
    return found != kKeyCommands.end() ? &*found : nullptr;
}

std::span<const KeyRule> keyRules() {
    return kKeyRules;
}

void Controller::BUILD_BUTTON_KeyPress(std::int16_t key_ascii) {
    const std::int16_t key = upperCaseKey(key_ascii);
    const auto rule = std::find_if(kKeyRules.begin(), kKeyRules.end(), [&](const KeyRule& row) {
        return row.key == key && (!row.needs || *row.needs == COMMAND_STATE);
    });
    if (rule == kKeyRules.end() || refusedByInputs(key)) {
        return;
    }
    if (rule->key == 'S' && REVCOUNT == 0) {
        sensed.startWind();  // a new coil: its counts from nothing
    }
    if (rule->saves_way) {
        TEMP_CARRIAGE_STATE = CARRIAGE_STATE;
    }
    if (rule->command) {
        COMMAND_STATE = *rule->command;
    }
    if (rule->winder) {
        WINDER_STATE = *rule->winder;
    }
    if (rule->carriage) {
        CARRIAGE_STATE = *rule->carriage;
    }
    if (rule->takes_saved_way) {
        CARRIAGE_STATE = TEMP_CARRIAGE_STATE;
    }
    if (rule->display) {
        DISPLAY_STATE = *rule->display;
    }
    if (rule->jog) {
        JOGMODE = *rule->jog;
    }
    if (rule->first_phase) {
        CARRIAGE_LOOPSTEP = 1;
    }
    if (rule->homes) {
        SLIDECOUNT = 0;
        REVCOUNT = 0;
    }
    if (rule->soft_start) {
        MYCOUNT = DELAY_STEP;
    }
    if (rule->coils_off) {
        switchCoilsOff();
    }
    if (rule->ends_wind) {
        panel_.setEnabled(Control::BUILD_BUTTON, false);
        setCalculationEnabled(true);
    }
}

}  // namespace keldravost
