#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "controller/states.h"

namespace keldravost {

// The operator's letter keys, typed on BUILD COIL (either case), in the order the help lists
// them. The help texts, the key-script messages and the status prompts name these; the rules
// of what each does are in key_commands.cpp.
struct KeyCommand {
    char key;               // upper case
    std::string_view help;  // one line
    // Stops the motors (or arms a stop): kept room for in a full command queue, so that it still
    // reaches the machine whatever was typed before it.
    bool stops;
};
inline constexpr auto kKeyCommands = std::to_array<KeyCommand>({
    {'R', "jog the carriage right (forward) before homing", false},
    {'L', "jog the carriage left (backward) before homing", false},
    {'P', "pause the jog, or pause the wind keeping the carriage's way", true},
    {'H', "home: here is the start, the counts go back to 0", true},
    {'S', "start winding from home", false},
    {'C', "continue a paused wind", false},
    {'T', "end the wind: BUILD COIL is off until the next calculation", true},
});

// The keys as the help lists them: "R L P H S C T".
std::string keyCommandList();

// The key a typed character stands for: a lower-case letter is its capital, anything else
// itself (a code outside ASCII stays outside, so it can never alias a letter).
constexpr std::int16_t upperCaseKey(std::int16_t typed) {
    return typed >= 'a' && typed <= 'z' ? static_cast<std::int16_t>(typed - ('a' - 'A')) : typed;
}

// The key command of a typed character, either case; null for a key that has none.
const KeyCommand* findKeyCommand(char typed);

// What a key does in one COMMAND_STATE: a row of the table behind BUILD_BUTTON_KeyPress. The
// first row whose key and needed state match is applied; a key no row matches does nothing.
// Each field left empty or false leaves that part of the machine as it was.
struct KeyRule {
    char key = 0;
    std::optional<CommandState> needs{};  // the COMMAND_STATE it acts in; empty: any
    std::optional<CommandState> command{};
    std::optional<WinderState> winder{};
    std::optional<CarriageState> carriage{};
    std::optional<DisplayState> display{};
    std::optional<bool> jog{};     // JOGMODE
    bool saves_way = false;        // TEMP_CARRIAGE_STATE = the CARRIAGE_STATE it found
    bool takes_saved_way = false;  // CARRIAGE_STATE = TEMP_CARRIAGE_STATE
    bool first_phase = false;      // CARRIAGE_LOOPSTEP = 1
    bool homes = false;            // SLIDECOUNT and REVCOUNT back to 0
    bool soft_start = false;       // MYCOUNT = DELAY_STEP: the speed ramp starts over
    bool coils_off = false;        // DATAOUT = 0, written at once, indicators off
    bool ends_wind = false;        // BUILD COIL off; CALCULATE and the entries usable again
};

// The table, in the order it is searched.
std::span<const KeyRule> keyRules();

}  // namespace keldravost
