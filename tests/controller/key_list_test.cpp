// The one list of the operator's keys: every key in it has a rule, every rule's key is in it,
// and what the operator reads (the status prompts) and what the fuzzer is given (its
// dictionary) name exactly those keys. A failure here is a step of HACKING.md's "Adding a key
// command" left out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>

#include "controller/key_commands.h"
#include "controller/panel.h"

namespace keldravost {
namespace {

constexpr const char* kChecklist = "HACKING.md, \"Adding a key command\"";

std::set<char> listedKeys() {
    std::set<char> keys;
    for (const KeyCommand& command : kKeyCommands) {
        keys.insert(command.key);
    }
    return keys;
}

TEST(KeyList, EveryListedKeyHasARuleAndEveryRuleAListedKey) {
    std::set<char> ruled;
    for (const KeyRule& rule : keyRules()) {
        ruled.insert(rule.key);
    }
    EXPECT_EQ(ruled, listedKeys()) << kChecklist << ": a listed key needs rows in kKeyRules";
}

// The help and the key-script messages print this list: every key of the table, in its order,
// one space apart, and nothing else.
TEST(KeyList, TheHelpListIsTheTableInOrder) {
    const std::string list = keyCommandList();
    ASSERT_EQ(list.size(), 2 * kKeyCommands.size() - 1) << list;
    for (std::size_t index = 0; index < kKeyCommands.size(); ++index) {
        EXPECT_EQ(list[2 * index], kKeyCommands[index].key) << list;
        if (index + 1 < kKeyCommands.size()) {
            EXPECT_EQ(list[2 * index + 1], ' ') << list;
        }
    }
}

TEST(KeyList, IsFoundInEitherCaseAndNothingElseIs) {
    for (const KeyCommand& command : kKeyCommands) {
        EXPECT_EQ(findKeyCommand(command.key), &command);
        EXPECT_EQ(findKeyCommand(static_cast<char>(command.key + ('a' - 'A'))), &command);
    }
    for (const char other : {'X', 'z', ' ', ':', '\0', '1'}) {
        EXPECT_EQ(findKeyCommand(other), nullptr) << other;
    }
}

// The one fold every reader of a typed key goes through: the window's keys arrive as 16-bit
// codes, and one outside ASCII must not lose its high byte and turn into a letter.
TEST(KeyList, OnlyLowerCaseLettersFoldToTheirCapital) {
    const struct {
        std::int16_t typed;
        std::int16_t key;
    } cases[] = {
        {'r', 'R'}, {'R', 'R'}, {'a', 'A'}, {'z', 'Z'},     {'`', '`'},     {'{', '{'},
        {'1', '1'}, {0, 0},     {-1, -1},   {0x172, 0x172}, {0x150, 0x150},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(upperCaseKey(c.typed), c.key) << c.typed;
    }
}

// A quoted letter in a prompt, "L", is a key the operator is told to press.
std::set<char> quotedKeys(const std::string& text) {
    std::set<char> keys;
    for (std::size_t at = 0; at + 2 < text.size(); ++at) {
        if (text[at] == '"' && text[at + 2] == '"') {
            keys.insert(text[at + 1]);
        }
    }
    return keys;
}

TEST(KeyList, ThePromptsNameOnlyListedKeys) {
    std::set<char> prompted;
    for (const DisplayState state : {DisplayState::INIT, DisplayState::START}) {
        const std::set<char> keys = quotedKeys(statusText(StatusLine{state, 0, 0}));
        EXPECT_FALSE(keys.empty());
        prompted.insert(keys.begin(), keys.end());
    }
    const std::set<char> listed = listedKeys();
    EXPECT_TRUE(std::includes(listed.begin(), listed.end(), prompted.begin(), prompted.end()))
        << kChecklist << ": a prompt quotes a key that kKeyCommands does not list";
}

TEST(KeyList, TheFuzzDictionaryHasEveryKey) {
    std::ifstream dictionary(std::string(KELDRAVOST_TEST_DATA) + "/../../fuzz/key_script.dict");
    ASSERT_TRUE(dictionary) << "fuzz/key_script.dict";
    std::set<std::string> entries;
    for (std::string line; std::getline(dictionary, line);) {
        entries.insert(line);
    }
    for (const KeyCommand& command : kKeyCommands) {
        EXPECT_TRUE(entries.count(std::string("\"") + command.key + "\"") == 1)
            << kChecklist << ": fuzz/key_script.dict needs \"" << command.key << "\"";
    }
}

}  // namespace
}  // namespace keldravost
