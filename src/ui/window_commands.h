#pragma once

#include <QKeySequence>
#include <optional>
#include <span>

#include "controller/panel.h"

namespace keldravost {

class MainWindow;

// The menus of the window's menu bar, left to right.
enum class WindowMenu : std::uint8_t { Coil, Machine, Help };

// One command of the menu bar. This table is the one list of the window's commands: the menu
// bar, the shortcuts and the actions' enabled flags are all made from it, so a new command is one
// row here and the member of MainWindow (or RecipeBar) it runs.
struct WindowCommand {
    WindowMenu menu;
    const char* text;         // with its mnemonic: "&Open coil..."
    const char* object_name;  // of the action, for tests and for looking it up
    // The desktop's own key for it where there is one, else the key given; each takes Ctrl or a
    // function key, so the letter commands typed on BUILD COIL are never shortcuts.
    QKeySequence::StandardKey standard_key;
    QKeyCombination key;
    // The action is enabled only while this control of the panel is: Open coil while the entries
    // may be edited, Calculate while CALCULATE is. None for always.
    std::optional<Control> enabled_with;
    bool separator_before;
    void (*run)(MainWindow& window);
};

std::span<const WindowCommand> windowCommands();

// The title of a menu, with its mnemonic.
const char* menuTitle(WindowMenu menu);

}  // namespace keldravost
