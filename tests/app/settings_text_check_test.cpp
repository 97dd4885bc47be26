// The line check in front of the INI reader: which lines of a hand-edited settings file are
// sound, and what the operator is told about the others.
#include "app/settings_text_check.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace keldravost {
namespace {

// One input with the full result expected of checkSettingsText. When is_text is false the file is
// refused whole: a single fault names the offending byte and sound_text is empty.
struct TextCase {
    const char* name;
    std::string text;
    bool is_text;
    std::vector<std::string> faults_start;  // each fault begins so, in order
    std::string sound_text;
};

class SettingsText : public testing::TestWithParam<TextCase> {};

TEST_P(SettingsText, KeepsTheSoundLinesAndNamesTheOthers) {
    const TextCase& c = GetParam();
    const SettingsTextCheck check = checkSettingsText(c.text);
    EXPECT_EQ(check.is_text, c.is_text);
    // Stops the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(check.faults.size(), c.faults_start.size());
    for (std::size_t i = 0; i < check.faults.size(); ++i) {
        // rfind with position 0 can match at the very start and nowhere else, so this is a prefix
        // test. The table pins the line or byte number and the cause, and leaves the rest of the
        // wording free.
        EXPECT_EQ(check.faults[i].rfind(c.faults_start[i], 0), 0u) << check.faults[i];
    }
    EXPECT_EQ(check.sound_text, c.sound_text);
    // A text file with a bad line still has is_text true but does not count as clean().
    EXPECT_EQ(check.clean(), c.is_text && c.faults_start.empty());
}

// Line and byte numbers start at 1: "[STARTUP]" and its line end take 10 bytes, so the escape
// after them is byte 11, and a NUL after "DELAY=7" is byte 18. That NUL case passes its length
// because a plain literal would end there. Sound lines come back with a bare \n, even if they had
// \r\n or no line end. A bad header takes the keys below it along without further faults, since
// they would otherwise land in the wrong group. A quoted line is cut at 40 characters.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsText,
    testing::Values(
        TextCase{"WhatTheProgramWrites",
                 "[STARTUP]\nCORE_DIA=0.25\nLENGTH=1.000\nWINDINGS=\"1,760\"\n",
                 true,
                 {},
                 "[STARTUP]\nCORE_DIA=0.25\nLENGTH=1.000\nWINDINGS=\"1,760\"\n"},
        TextCase{"CommentsBlankLinesAndWindowsLineEnds",
                 "; mine\r\n# also mine\r\n\r\n[STARTUP] ; group\r\nDELAY = 3\r\n",
                 true,
                 {},
                 "; mine\n# also mine\n\n[STARTUP] ; group\nDELAY = 3\n"},
        TextCase{"EscapedQuoteAndBackslashInsideAValue",
                 "[STARTUP]\nCORE_DIA=\"a\\\"b\"\nLENGTH=back\\\\slash\n",
                 true,
                 {},
                 "[STARTUP]\nCORE_DIA=\"a\\\"b\"\nLENGTH=back\\\\slash\n"},
        TextCase{"QuoteOpenedInAComment",
                 "[STARTUP]\nDELAY=3 ; say \"hi\n",
                 true,
                 {},
                 "[STARTUP]\nDELAY=3 ; say \"hi\n"},
        TextCase{"NoEndOfLineAtTheEnd", "[STARTUP]\nDELAY=3", true, {}, "[STARTUP]\nDELAY=3\n"},
        TextCase{"UnclosedHeaderHidesItsKeysUntilTheNextHeader",
                 "[STARTUP\nDELAY=7\n[OTHER]\nkeep=1\n",
                 true,
                 {"line 1: the section header \"[STARTUP\" has no closing ]"},
                 "[OTHER]\nkeep=1\n"},
        TextCase{"TextAfterAHeader",
                 "[STARTUP] DELAY=3\nWINDINGS=5\n",
                 true,
                 {"line 1: the section header"},
                 ""},
        TextCase{"OpenQuoteOnlyLosesItsLine",
                 "[STARTUP]\nCORE_DIA=\"0.5\nDELAY=7\n",
                 true,
                 {"line 2: the quote opened in \"CORE_DIA=\"0.5\" is not closed"},
                 "[STARTUP]\nDELAY=7\n"},
        TextCase{"TrailingBackslash",
                 "[STARTUP]\nLENGTH=\\\nDELAY=7\n",
                 true,
                 {"line 2: \"LENGTH=\\\" ends in a backslash"},
                 "[STARTUP]\nDELAY=7\n"},
        TextCase{"LinesThatAreNoKeys",
                 "[STARTUP]\njust words\n=7\nDELAY=7\n",
                 true,
                 {"line 2: \"just words\" is not a KEY=VALUE line",
                  "line 3: \"=7\" is not a KEY=VALUE line"},
                 "[STARTUP]\nDELAY=7\n"},
        TextCase{"ALongDamagedLineIsShortenedInTheMessage",
                 "[STARTUP]\n" + std::string(200, 'x') + "\n",
                 true,
                 {"line 2: \"" + std::string(40, 'x') + "...\" is not"},
                 "[STARTUP]\n"},
        TextCase{"ANul",
                 std::string("[STARTUP]\nDELAY=7\0\n", 18),
                 false,
                 {"byte 18 is 0x00, which is not text"},
                 ""},
        TextCase{"AnEscapeSequence", "[STARTUP]\n\x1b[2J\n", false, {"byte 11 is 0x1B"}, ""},
        TextCase{"BrokenUtf8", "[STARTUP]\nCORE_DIA=0.2\xc3\n", false, {"byte 23 is 0xC3"}, ""},
        TextCase{"OverlongUtf8", "DELAY=\xc0\xaf\n", false, {"byte 7 is 0xC0"}, ""},
        TextCase{"Utf8Text",
                 "[STARTUP]\nNOTE=\xc3\xbcnic\xe2\x82\xac\n",
                 true,
                 {},
                 "[STARTUP]\nNOTE=\xc3\xbcnic\xe2\x82\xac\n"}),
    [](const testing::TestParamInfo<TextCase>& param_info) {
        // The framework accepts letters, digits and underscores here and wants names that differ,
        // so a new case needs a name of that kind.
        return std::string(param_info.param.name);
    });

// Whatever the file, the lines handed on are sound themselves: the check of its own output
// finds nothing, so the reader never meets a damaged line. Inputs from a fixed seed, made of the
// pieces an INI file is made of.
TEST(SettingsText, WhatIsHandedOnIsSoundForAnyFile) {
    // Some pieces do damage at line level, such as a lone quote, bracket or backslash. The byte
    // \xff cannot occur in UTF-8, so files containing it are refused whole and hand on an empty
    // text, which has to pass the second check as well.
    const std::vector<std::string> pieces = {"[",   "]",   "STARTUP",  "=",    "\"",  "\\",
                                             ";",   "#",   " ",        "\t",   "\n",  "\r\n",
                                             "0.5", "KEY", "\xc3\xbc", "\x01", "\xff"};
    // The constant seed repeats the same files on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(20261221);
    // Both bounds are inclusive, hence the size less one.
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    // Counts pieces, not bytes; 0 gives the empty file, which must pass too.
    std::uniform_int_distribution<int> length(0, 40);
    for (int file = 0; file < 3000; ++file) {
        std::string text;
        // The length is drawn once, in the initialiser; the loop then counts down and draws one
        // piece per turn.
        for (int i = length(random); i > 0; --i) {
            text += pieces[piece(random)];
        }
        const SettingsTextCheck check = checkSettingsText(text);
        const SettingsTextCheck again = checkSettingsText(check.sound_text);
        // The message is put together only when the assertion fails, so front() is not reached for
        // a result without faults.
        ASSERT_TRUE(again.clean()) << "from: " << text << "\nhanded on: " << check.sound_text
                                   << "\nfault: " << again.faults.front();
        // A second pass must change nothing. A dropped line would show up as a fault, but a line
        // quietly rewritten, such as one gaining another line end, would be seen only here.
        EXPECT_EQ(again.sound_text, check.sound_text) << text;
    }
}

}  // namespace
}  // namespace keldravost
