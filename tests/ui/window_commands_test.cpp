// The table of menu commands, held to the rules a new row must follow: each failure names the
// checklist in HACKING.md that says where the row and its member go.
#include "ui/window_commands.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QChar>
#include <QKeySequence>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "controller/key_commands.h"
#include "support/readme_line.h"
#include "ui/main_window.h"
#include "ui_test_support.h"

namespace keldravost {
namespace {

constexpr const char* kChecklist = "HACKING.md, \"Adding a menu command\"";

// About is reached by its mnemonics only: it is the one command without a key.
bool takesNoKey(const WindowCommand& command) {
    return std::string_view(command.object_name) == "ABOUT";
}

// The character after the single '&' of a menu text, lower-cased; a null character when the text
// has none ("&&" is a literal ampersand, not a mnemonic).
QChar mnemonicOf(const char* text) {
    const QString shown = QString::fromUtf8(text);
    for (qsizetype at = 0; at + 1 < shown.size(); ++at) {
        if (shown[at] == QLatin1Char('&')) {
            if (shown[at + 1] != QLatin1Char('&')) {
                return shown[at + 1].toLower();
            }
            ++at;
        }
    }
    return {};
}

// The command as README.md names it: the menu text without its mnemonic and without a
// parenthesis that says more ("Coil details…", "Keys to BUILD COIL").
std::string readmeTitle(const WindowCommand& command) {
    QString title = QString::fromUtf8(command.text);
    title.remove(QLatin1Char('&'));
    const qsizetype more = title.indexOf(QStringLiteral(" ("));
    if (more >= 0) {
        const qsizetype closing = title.indexOf(QLatin1Char(')'), more);
        title.remove(more, closing - more + 1);
    }
    return title.toStdString();
}

// The menu command that gives the keys to BUILD COIL names those keys in its text; the text is
// the window's own, so it is held here to the key table rather than made from it.
TEST(KeysMenuCommand, NamesExactlyTheListedKeys) {
    const auto commands = windowCommands();
    const auto found = std::find_if(commands.begin(), commands.end(), [](const auto& command) {
        return std::string(command.object_name) == "KEYS_TO_BUILD";
    });
    ASSERT_NE(found, commands.end());
    EXPECT_NE(std::string(found->text).find("(" + keyCommandList() + ")"), std::string::npos)
        << "HACKING.md, \"Adding a key command\": the menu text \"" << found->text
        << "\" in src/ui/window_commands.cpp needs the keys " << keyCommandList();
}

TEST(MenuCommandTable, EveryRowHasItsOwnNameMnemonicAndMember) {
    std::set<std::string> names;
    std::map<WindowMenu, std::set<QChar>> mnemonics;
    for (const WindowCommand& command : windowCommands()) {
        SCOPED_TRACE(command.text);
        ASSERT_NE(command.object_name, nullptr) << kChecklist << ": a row without an object name";
        EXPECT_TRUE(names.insert(command.object_name).second)
            << kChecklist << ": the object name " << command.object_name << " is taken";
        const QChar mnemonic = mnemonicOf(command.text);
        EXPECT_FALSE(mnemonic.isNull()) << kChecklist << ": " << command.object_name
                                        << "'s text needs a mnemonic, an '&' before a letter";
        EXPECT_TRUE(mnemonic.isNull() || mnemonics[command.menu].insert(mnemonic).second)
            << kChecklist << ": the mnemonic of " << command.object_name << " is taken in "
            << menuTitle(command.menu);
        EXPECT_NE(command.run, nullptr)
            << kChecklist << ": " << command.object_name << " runs no member of MainWindow";
    }
}

// The keys as the window gives them (the desktop's own where it has one): each works wherever
// the focus is, so two commands on one key would leave that key doing neither.
TEST(MenuCommandTable, EveryCommandButAboutHasAKeyOfItsOwnThatTypesNoLetter) {
    testing::FakeEngine engine;
    MainWindow window{engine};
    std::map<QKeySequence, std::string> taken;
    for (const WindowCommand& command : windowCommands()) {
        SCOPED_TRACE(command.object_name);
        const QAction* action = window.commandAction(command.object_name);
        ASSERT_NE(action, nullptr);
        if (takesNoKey(command)) {
            continue;
        }
        ASSERT_FALSE(action->shortcuts().isEmpty())
            << kChecklist << ": " << command.object_name << " needs a key";
        for (const QKeySequence& key : action->shortcuts()) {
            const QKeyCombination first = key[0];
            EXPECT_TRUE(first.keyboardModifiers() != Qt::NoModifier ||
                        (first.key() >= Qt::Key_F1 && first.key() <= Qt::Key_F35))
                << kChecklist << ": " << command.object_name << "'s key "
                << key.toString().toStdString()
                << " types a letter, which is a command on BUILD COIL; take Ctrl or a function key";
            const auto [at, fresh] = taken.emplace(key, command.object_name);
            EXPECT_TRUE(fresh) << kChecklist << ": " << command.object_name << "'s key "
                               << key.toString().toStdString() << " is " << at->second << "'s";
        }
    }
}

// README.md lists the menu bar's commands with their keys, for people who read before they run.
TEST(MenuCommandTable, TheReadmeNamesEveryCommandWithItsKey) {
    const std::string paragraph = readmeParagraph("Every command is in the menu bar");
    ASSERT_FALSE(paragraph.empty()) << "README.md has no paragraph \"Every command is in the "
                                       "menu bar\"";
    testing::FakeEngine engine;
    MainWindow window{engine};
    for (const WindowCommand& command : windowCommands()) {
        const QAction* action = window.commandAction(command.object_name);
        ASSERT_NE(action, nullptr) << command.object_name;
        std::string named = readmeTitle(command);
        if (!action->shortcut().isEmpty()) {
            named += " " + action->shortcut().toString(QKeySequence::PortableText).toStdString();
        }
        EXPECT_NE(paragraph.find(named), std::string::npos)
            << kChecklist << ": README.md's paragraph \"Every command is in the menu bar\" needs \""
            << named << "\"";
    }
}

}  // namespace
}  // namespace keldravost
