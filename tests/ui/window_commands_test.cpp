// The menu command that gives the keys to BUILD COIL names those keys in its text; the text is
// the window's own, so it is held here to the key table rather than made from it.
#include "ui/window_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "controller/key_commands.h"

namespace keldravost {
namespace {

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

}  // namespace
}  // namespace keldravost
