// Reading a headless wind's key script.
#include <gtest/gtest.h>

#include "engine/key_script.h"

namespace keldravost {
namespace {

// Spaces and tabs both separate items, and blanks at either end add none. Letters keep the case
// they were typed in, so 'h' and 'S' come back as written. BUILD:0 gives the same yield count as a
// bare WAVE: 0.
TEST(KeyScript, ReadsTypedKeysWordsAndYieldCounts) {
    const KeyScriptParse parse = parseKeyScript("  h S:3\tBUILD:0 WAVE HITORQUE:12 t c:2 ");
    ASSERT_EQ(parse.error, "");
    // Must stop the test on a mismatch: the loop below uses the parsed size to index the seven-row
    // table.
    ASSERT_EQ(parse.keys.size(), 7U);
    using K = ScriptKey::Kind;
    const struct {
        K kind;
        char typed;
        std::int64_t after;
    } expected[] = {{K::Typed, 'h', 0},   {K::Typed, 'S', 3}, {K::Build, 0, 0},  {K::Wave, 0, 0},
                    {K::HiTorque, 0, 12}, {K::Typed, 't', 0}, {K::Typed, 'c', 2}};
    for (std::size_t i = 0; i < parse.keys.size(); ++i) {
        EXPECT_EQ(parse.keys[i].kind, expected[i].kind) << i;
        EXPECT_EQ(parse.keys[i].yields_after, expected[i].after) << i;
        // The 0 in the typed column of the word keys only fills the row, so it is not compared.
        if (expected[i].kind == K::Typed) {
            EXPECT_EQ(parse.keys[i].typed, expected[i].typed) << i;
        }
    }
    EXPECT_EQ(describe(parse.keys[4]), "HITORQUE:12");
}

// A blank script is valid input: it yields no keys and no error.
TEST(KeyScript, EmptyScriptHasNoKeys) {
    EXPECT_TRUE(parseKeyScript("").keys.empty());
    EXPECT_EQ(parseKeyScript("   ").error, "");
}

// Items are counted from 1, so in "H SS" the bad one is item 2. Words must be in upper case:
// "build" is refused although the letter 'h' is accepted.
TEST(KeyScript, RefusesBadItemsNamingThemAndTheirPlace) {
    const struct {
        const char* script;
        const char* names;
    } cases[] = {
        {"H SS", "item 2 \"SS\""},
        {"H S:", "item 2 \"S:\""},
        {"S:-1", "item 1 \"S:-1\""},
        {"S:2x", "item 1 \"S:2x\""},
        {"build", "item 1 \"build\""},
        {"H S:99999999999999999999", "item 2"},
        {"H \xC3\xA9", "item 2"},
        {"R:1:2", "item 1 \"R:1:2\""},
        // A control character is shown escaped, never sent raw to the terminal.
        {"H \x7F", "item 2 \"\\x7F\""},
        {"\x1B[2J", "item 1 \"\\x1B[2J\""},
        {"S:1\x01", "item 1 \"S:1\\x01\""},
        {"a\"b", "item 1 \"a\\\"b\""},
        // A character that is no key command is a typo, not a key the window would pass over:
        // "H Z" would wind nothing and exit 0.
        {"H Z", "item 2 \"Z\" is a key that is no command of BUILD COIL"},
        {"x:5 H", "item 1 \"x:5\" is a key that is no command"},
        {":", "item 1 \":\" is a key that is no command"},
        {"::2", "item 1 \"::2\" is a key that is no command"},
    };
    for (const auto& c : cases) {
        const KeyScriptParse parse = parseKeyScript(c.script);
        EXPECT_NE(parse.error.find(c.names), std::string::npos) << c.script << ": " << parse.error;
        // The accepted words and letters are listed in the message whatever was wrong with the
        // item.
        EXPECT_NE(parse.error.find("BUILD, WAVE, HITORQUE"), std::string::npos) << c.script;
        EXPECT_NE(parse.error.find("(R L P H S C T)"), std::string::npos) << c.script;
    }
}

// The sign is judged before the size: -99999999999999999999 is "no whole number", while the same
// digits without the minus are "too large". A leading plus is refused too.
TEST(KeyScript, SaysAYieldCountIsTooLargeRatherThanNoNumber) {
    const struct {
        const char* script;
        const char* says;
    } cases[] = {
        {"H:99999999999999999999", "too large (at most 9223372036854775807)"},
        {"H:9223372036854775808", "too large"},
        {"H:+5", "no whole number"},
        {"H:-99999999999999999999", "no whole number"},
        {"H:1.5", "no whole number"},
    };
    for (const auto& c : cases) {
        const KeyScriptParse parse = parseKeyScript(c.script);
        EXPECT_NE(parse.error.find(c.says), std::string::npos) << c.script << ": " << parse.error;
    }
    // The limit is inclusive: 2^63 - 1, the largest std::int64_t, still parses, and the table
    // above refuses the number one higher.
    const KeyScriptParse largest = parseKeyScript("H:9223372036854775807");
    ASSERT_EQ(largest.error, "");
    EXPECT_EQ(largest.keys.at(0).yields_after, 9223372036854775807);
}

}  // namespace
}  // namespace keldravost
