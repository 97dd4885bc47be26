// The settings file as the Linux program has always written it (tests/data/settings holds one
// such file, written there by Qt's INI settings): read the same on both systems, with LF or CRLF
// line ends, and written back byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/settings_ini.h"

namespace keldravost {
namespace {

std::string linuxWrittenFile() {
    std::ifstream in(KELDRAVOST_TEST_DATA "/settings/linux_written.conf", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string withCrLf(const std::string& text) {
    std::string crlf;
    for (const char c : text) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return crlf;
}

struct ReadCase {
    const char* section;
    const char* key;
    const char* text;
};

// Every kind of value the file holds: plain, quoted for a comma, ';' or '=' or spaces at its
// ends, escaped backslashes and quotes (a Windows path), UTF-8, a doubled '@', control
// characters, a list, a key and a section with characters that are escaped, a key outside any
// section.
constexpr ReadCase kLinuxWrittenValues[] = {
    {"STARTUP", "CORE_DIA", "0.25"},
    {"STARTUP", "WINDINGS", "1,760"},
    {"STARTUP", "DELAY", " 3 "},
    {"STARTUP", "LENGTH", "a;b=c"},
    {"STARTUP", "MOTOR_MODE", "1"},
    {"STARTUP", "STEP_BOX", "COM3"},
    {"STARTUP", "LEARN_FROM", "C:\\Users\\Zo\xC3\xAB\\coils \"measured\""},
    {"MACHINE", "OUTPUT_MODE", "step-dir"},
    {"Other program", "key/with slash",
     "@at\ttab\x01"
     "7 \xC2\xB5H"},
    {"Other program", "list", "a, b,c,d"},
    {"General", "top", "level"},
};

TEST(SettingsIni, ReadsEveryValueOfAFileTheLinuxProgramWroteWithEitherLineEnd) {
    const std::string file = linuxWrittenFile();
    ASSERT_FALSE(file.empty()) << "tests/data/settings/linux_written.conf is missing";
    for (const std::string& text : {file, withCrLf(file)}) {
        const SettingsIni ini = SettingsIni::parse(text);
        for (const ReadCase& c : kLinuxWrittenValues) {
            EXPECT_EQ(ini.text(c.section, c.key).value_or("(absent)"), c.text)
                << c.section << "/" << c.key << (text == file ? " (LF)" : " (CRLF)");
        }
        EXPECT_FALSE(ini.text("STARTUP", "NO_SUCH_KEY"));
        EXPECT_FALSE(ini.text("NO_SUCH_SECTION", "CORE_DIA"));
    }
}

TEST(SettingsIni, WritesTheFileBackByteForByteAlsoAfterSettingTheSameValues) {
    const std::string file = linuxWrittenFile();
    for (const std::string& text : {file, withCrLf(file)}) {
        SettingsIni ini = SettingsIni::parse(text);
        EXPECT_EQ(ini.bytes(), file);
        for (const ReadCase& c : kLinuxWrittenValues) {
            if (std::string(c.key) != "list") {  // a list set as one text is a text
                ini.setText(c.section, c.key, c.text);
            }
        }
        EXPECT_EQ(ini.bytes(), file);
    }
}

struct WriteCase {
    const char* value;
    const char* written;  // the line as the Linux program writes it
};

// What one value of ours becomes in the file; each row is what Qt's INI settings wrote for it.
constexpr WriteCase kWrittenValues[] = {
    {"plain", "K=plain\n"},
    {"", "K=\n"},
    {"1,760", "K=\"1,760\"\n"},
    {" lead", "K=\" lead\"\n"},
    {"trail ", "K=\"trail \"\n"},
    {"q\"uote", "K=q\\\"uote\n"},
    {"C:\\coils\\a", "K=C:\\\\coils\\\\a\n"},
    {"nl\nx", "K=nl\\nx\n"},
    {"@at", "K=@@at\n"},
    {"\x01"
     "7",
     "K=\\x1\\x37\n"},
    {"#hash", "K=#hash\n"},
};

TEST(SettingsIni, WritesEachValueAsTheLinuxProgramDoesAndReadsItBack) {
    for (const WriteCase& c : kWrittenValues) {
        SettingsIni ini;
        ini.setText("S", "K", c.value);
        EXPECT_EQ(ini.bytes(), std::string("[S]\n") + c.written) << c.value;
        EXPECT_EQ(SettingsIni::parse(ini.bytes()).text("S", "K").value_or("(absent)"), c.value);
    }
}

TEST(SettingsIni, ASectionWithoutKeysIsNotWrittenAndCommentsAreNotKept) {
    SettingsIni ini = SettingsIni::parse("; a comment\n# another\n[EMPTY]\n[S]\nA=1\n");
    EXPECT_FALSE(ini.hasSection("EMPTY"));
    ini.remove("S", "A");
    EXPECT_FALSE(ini.hasSection("S"));
    EXPECT_EQ(ini.bytes(), "");
}

}  // namespace
}  // namespace keldravost
