/*
 * Holds the rows behind the window's menu bar as one constant table and lends it out as a span. A
 * caller walks the rows from windowCommands(), turns a row's menu into a heading with menuTitle(),
 * and later calls the row's run with the window the command is for. The run functions capture
 * nothing: they reach the window through their argument, and go on either to a member of
 * MainWindow or to its recipe bar. Nothing here creates an action or changes state until run is
 * called, so the table can serve more than one window.
 */
#include "ui/window_commands.h"

#include <array>

#include "ui/main_window.h"
#include "ui/recipe_bar.h"

namespace keldravost {

namespace {

using Key = QKeySequence::StandardKey;

// The array takes its length from the rows, so adding one needs no count changed. Designated
// initialisers must follow the order of WindowCommand's members, and a lambda used for run must
// capture nothing, or it no longer converts to a plain function pointer. UnknownKey leaves the row
// to its own key; About has neither, so it has no shortcut. Keep the mnemonics distinct within a
// menu (Coil uses O, S, A, D, G, E and Q) and the key combinations distinct across the table.
// CORE_DIA stands in for all the entries in enabled_with. Since separator_before is relative to
// the preceding row, check it when moving rows.
const std::array kCommands = {
    WindowCommand{.menu = WindowMenu::Coil,
                  .text = "&Open coil\u2026",
                  .object_name = "OPEN_COIL",
                  .standard_key = Key::Open,
                  .key = Qt::CTRL | Qt::Key_O,
                  .enabled_with = entryControl(Entry::CORE_DIA),
                  .separator_before = false,
                  .run = [](MainWindow& window) { window.recipeBar().chooseAndOpen(); }},
    WindowCommand{.menu = WindowMenu::Coil,
                  .text = "&Save coil\u2026",
                  .object_name = "SAVE_COIL",
                  .standard_key = Key::Save,
                  .key = Qt::CTRL | Qt::Key_S,
                  .enabled_with = std::nullopt,
                  .separator_before = false,
                  .run = [](MainWindow& window) { window.recipeBar().saveOrChoose(); }},
    WindowCommand{.menu = WindowMenu::Coil,
                  .text = "Save coil &as\u2026",
                  .object_name = "SAVE_COIL_AS",
                  .standard_key = Key::SaveAs,
                  .key = Qt::CTRL | Qt::SHIFT | Qt::Key_S,
                  .enabled_with = std::nullopt,
                  .separator_before = false,
                  .run = [](MainWindow& window) { window.recipeBar().chooseAndSave(); }},
    WindowCommand{.menu = WindowMenu::Coil,
                  .text = "Coil &details (name, notes, measured values)\u2026",
                  .object_name = "COIL_DETAILS_ACTION",
                  .standard_key = Key::UnknownKey,
                  .key = Qt::CTRL | Qt::Key_D,
                  .enabled_with = std::nullopt,
                  .separator_before = true,
                  .run = [](MainWindow& window) { window.recipeBar().editDetails(); }},
    WindowCommand{.menu = WindowMenu::Coil,
                  .text = "Desi&gn coil\u2026",
                  .object_name = "DESIGN_COIL",
                  .standard_key = Key::UnknownKey,
                  .key = Qt::CTRL | Qt::Key_G,
                  .enabled_with = entryControl(Entry::CORE_DIA),
                  .separator_before = false,
                  .run = [](MainWindow& window) { window.designCoil(); }},
    WindowCommand{.menu = WindowMenu::Coil,
                  .text = "&Export datasheet\u2026",
                  .object_name = "EXPORT_DATASHEET",
                  .standard_key = Key::UnknownKey,
                  .key = Qt::CTRL | Qt::Key_E,
                  .enabled_with = std::nullopt,
                  .separator_before = false,
                  .run = [](MainWindow& window) { window.recipeBar().chooseAndExport(); }},
    WindowCommand{.menu = WindowMenu::Coil,
                  .text = "&Quit",
                  .object_name = "QUIT",
                  .standard_key = Key::Quit,
                  .key = Qt::CTRL | Qt::Key_Q,
                  .enabled_with = std::nullopt,
                  .separator_before = true,
                  .run = [](MainWindow& window) { window.close(); }},
    WindowCommand{.menu = WindowMenu::Machine,
                  .text = "&Calculate",
                  .object_name = "CALCULATE_ACTION",
                  .standard_key = Key::UnknownKey,
                  .key = QKeyCombination(Qt::Key_F9),
                  .enabled_with = Control::CALCULATE_BUTTON,
                  .separator_before = false,
                  .run = [](MainWindow& window) { window.calculate(); }},
    WindowCommand{.menu = WindowMenu::Machine,
                  .text = "&Build coil",
                  .object_name = "BUILD_ACTION",
                  .standard_key = Key::UnknownKey,
                  .key = Qt::CTRL | Qt::Key_B,
                  .enabled_with = Control::BUILD_BUTTON,
                  .separator_before = false,
                  .run = [](MainWindow& window) { window.buildCoil(); }},
    WindowCommand{.menu = WindowMenu::Machine,
                  .text = "&Machine\u2026",
                  .object_name = "MACHINE_SETTINGS",
                  .standard_key = Key::UnknownKey,
                  .key = Qt::CTRL | Qt::Key_M,
                  .enabled_with = std::nullopt,
                  .separator_before = true,
                  .run = [](MainWindow& window) { window.editMachine(); }},
    // The letter commands (R, L, P, H, S, C, T) act only on BUILD COIL: this gives it the keys
    // from wherever the focus is.
    WindowCommand{.menu = WindowMenu::Machine,
                  .text = "&Keys to BUILD COIL (R L P H S C T)",
                  .object_name = "KEYS_TO_BUILD",
                  .standard_key = Key::UnknownKey,
                  .key = Qt::CTRL | Qt::Key_K,
                  .enabled_with = Control::BUILD_BUTTON,
                  .separator_before = false,
                  .run = [](MainWindow& window) { window.giveKeysToBuildCoil(); }},
    WindowCommand{.menu = WindowMenu::Help,
                  .text = "&Wiring\u2026",
                  .object_name = "WIRING",
                  .standard_key = Key::HelpContents,
                  .key = QKeyCombination(Qt::Key_F1),
                  .enabled_with = std::nullopt,
                  .separator_before = false,
                  .run = [](MainWindow& window) { window.showWiring(); }},
    WindowCommand{.menu = WindowMenu::Help,
                  .text = "&About KELDRAVOST\u2026",
                  .object_name = "ABOUT",
                  .standard_key = Key::UnknownKey,
                  .key = QKeyCombination(),
                  .enabled_with = std::nullopt,
                  .separator_before = false,
                  .run = [](MainWindow& window) { window.showAbout(); }},
};

}  // namespace

// The span points straight into kCommands, which has static storage, so callers may keep it or
// pointers to its rows without copying. Don't call this from the initialiser of a static object in
// another source file: the order between files is not fixed, and the table might not be built yet.
std::span<const WindowCommand> windowCommands() {
    return kCommands;
}

// The switch has no default on purpose of coverage: a compiler that warns about unhandled
// enumerators will then point here when WindowMenu grows. The mnemonics C, M and H must stay
// distinct, since they share one menu bar.
const char* menuTitle(WindowMenu menu) {
    switch (menu) {
        case WindowMenu::Coil:
            return "&Coil";
        case WindowMenu::Machine:
            return "&Machine";
        case WindowMenu::Help:
            return "&Help";
    }
    // Reached only by a value outside the three enumerators, such as one made by a cast. Without
    // it such a call would run off the end of a function that must return a pointer, which is
    // undefined behaviour.
    return "";
}

}  // namespace keldravost
