/*
 * Saves settings and loads them again through a real INI file in a temporary directory, and looks
 * at that file from outside too, with a separate QSettings or as plain text. The directory must be
 * in XDG_CONFIG_HOME before the store works out its path, so it is put there while statics are
 * initialised, ahead of main. A test starts from settings it saves or from text written by hand,
 * then compares the values, the keys in the file and the warnings. The tests share one path, so
 * the fixture empties it before and after each of them.
 */
#include "app/settings_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace keldravost {
namespace {

// The settings of this test program live in a directory of their own, named before Qt first
// looks for the user's config directory.
QTemporaryDir& configDirectory() {
    // Built at the first call, which comes from the initialiser below, so it is ready before main;
    // it is deleted with its contents at exit.
    static QTemporaryDir directory;
    return directory;
}

// The variable is there to make setenv run during static initialisation. The last argument, 1,
// replaces a value inherited from the environment; otherwise the store and storePath() would point
// at different files.
[[maybe_unused]] const bool config_home_set =
    ::setenv("XDG_CONFIG_HOME", configDirectory().path().toLocal8Bit().constData(), 1) == 0;

// Spelled out here rather than asked of the store, so that the first test can compare the two. The
// other tests write and read at this path and mean nothing if that comparison fails.
QString storePath() {
    return configDirectory().path() + "/KELDRAVOST/KELDRAVOST.conf";
}

class SettingsStoreTest : public ::testing::Test {
  protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }

    // Two removals because the path may hold either kind of thing: QFile::remove takes a file,
    // removeRecursively the directory that one test puts in its place. On the wrong kind, or on
    // nothing, each leaves things as they are.
    static void clear() {
        QFile::remove(storePath());
        QDir(storePath()).removeRecursively();
    }

    // Writes the file by hand, as an operator with an editor might.
    static void writeFile(const char* text) {
        // Opening a file for writing does not create missing directories, and before the first
        // save there is none.
        QDir().mkpath(configDirectory().path() + "/KELDRAVOST");
        QFile file(storePath());
        // A failed assertion leaves just this helper, not the calling test, though the test is
        // still marked as failed.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // A file that cannot be opened reads as empty text, so a check that some key is absent has
    // weight only after a save that is known to have succeeded.
    static QString rawFile() {
        QFile file(storePath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Starts empty for each test, since the framework builds a new fixture object every time.
    // Within a test it gathers what successive calls say, so one comparison with "" at the end
    // covers the saves and loads before it.
    std::ostringstream warnings;
};

TEST_F(SettingsStoreTest, TheFileIsInTheUsersConfigDirectory) {
    EXPECT_EQ(settingsFilePath(), storePath().toStdString());
}

TEST_F(SettingsStoreTest, FirstRunGivesTheDefaultsAndWritesNothing) {
    const SavedSettings settings = loadSettings(warnings);
    EXPECT_EQ(settings.entries[Entry::CORE_DIA], "0.25");
    EXPECT_EQ(settings.entries[Entry::LENGTH], "1.000");
    EXPECT_EQ(settings.entries[Entry::WIRE_GAUGE], "32");
    EXPECT_EQ(settings.entries[Entry::WINDINGS], "1760");
    EXPECT_EQ(settings.entries[Entry::DELAY], "3");
    EXPECT_EQ(settings.printer_port, 0);
    EXPECT_EQ(settings.motor_mode, 0);
    EXPECT_EQ(warnings.str(), "");
    // Loading must not create the file as a side effect.
    EXPECT_FALSE(QFile::exists(storePath()));
}

TEST_F(SettingsStoreTest, SavesEveryEntryAndBothChoicesAsTextUnderStartup) {
    SavedSettings settings = defaultSettings();
    settings.entries[Entry::WINDINGS] = "968";
    settings.printer_port = 2;
    settings.motor_mode = 1;
    ASSERT_TRUE(saveSettings(settings, warnings));
    QSettings raw(storePath(), QSettings::IniFormat);
    // The exact list also shows that a default machine adds no group.
    EXPECT_EQ(raw.childGroups(), QStringList{"STARTUP"});
    raw.beginGroup("STARTUP");
    // An exact count, so an optional key such as the step box, unset here, must not be written
    // even as an empty value.
    EXPECT_EQ(raw.childKeys().size(), kEntryCount + 2);  // and PRINTER_PORT, MOTOR_MODE
    for (const EntryField& field : kEntryFields) {
        EXPECT_EQ(raw.value(QString::fromUtf8(field.name.data(), field.name.size())).toString(),
                  QString::fromStdString(settings.entries[field.entry]))
            << "HACKING.md, \"Adding an entry field\": the settings file has no " << field.name;
    }
    // The loop takes its key names from the same table as the entries; these lines spell the names
    // out, so renaming a key, which would orphan values in existing files, is noticed.
    EXPECT_EQ(raw.value("WINDINGS").toString(), "968");
    EXPECT_EQ(raw.value("PRINTER_PORT").toString(), "2");
    EXPECT_EQ(raw.value("MOTOR_MODE").toString(), "1");
    EXPECT_EQ(raw.value("CORE_DIA").toString(), "0.25");
}

// Each entry has a text of its own, so that one saved under another's key, or not read back,
// comes back different.
TEST_F(SettingsStoreTest, EveryEntryComesBackAsSaved) {
    SavedSettings settings = defaultSettings();
    for (const EntryField& field : kEntryFields) {
        // Gives for instance "WINDINGS as typed", which is no number: loading has to hand back the
        // text without judging it.
        settings.entries[field.entry] = std::string(field.name) + " as typed";
    }
    ASSERT_TRUE(saveSettings(settings, warnings));
    const SavedSettings loaded = loadSettings(warnings);
    for (const EntryField& field : kEntryFields) {
        EXPECT_EQ(loaded.entries[field.entry], settings.entries[field.entry])
            << "HACKING.md, \"Adding an entry field\": " << field.name
            << " does not survive the settings file";
    }
    EXPECT_EQ(warnings.str(), "");
}

TEST_F(SettingsStoreTest, AStepBoxIsRememberedUntilAnotherPortChoiceClearsIt) {
    SavedSettings settings = defaultSettings();
    settings.step_box = "/dev/ttyACM0";
    ASSERT_TRUE(saveSettings(settings, warnings));
    EXPECT_EQ(loadSettings(warnings).step_box, "/dev/ttyACM0");
    EXPECT_TRUE(rawFile().contains("STEP_BOX=/dev/ttyACM0"));

    settings.step_box.clear();
    // This save meets a file that already holds the key, so leaving the key unwritten is not
    // enough; it has to be removed, or the next load would bring the old box back.
    ASSERT_TRUE(saveSettings(settings, warnings));
    EXPECT_EQ(loadSettings(warnings).step_box, "");
    EXPECT_FALSE(rawFile().contains("STEP_BOX")) << "no box chosen: no key left behind";
    EXPECT_EQ(warnings.str(), "");
}

// Design coil's folder of measured recipes comes back exactly, spaces, commas and all; an empty
// one leaves no key.
TEST_F(SettingsStoreTest, TheFolderOfMeasuredCoilsIsRememberedAsTyped) {
    SavedSettings settings = defaultSettings();
    for (const std::string folder :
         {"/home/ann/coils", "/home/ann/Spulen, gemessen/2026 \u00e4", "relative/path"}) {
        // The file is not cleared between folders, so each save also has to replace the folder
        // saved before it.
        settings.learn_from_folder = folder;
        ASSERT_TRUE(saveSettings(settings, warnings));
        EXPECT_EQ(loadSettings(warnings).learn_from_folder, folder);
        EXPECT_TRUE(rawFile().contains("LEARN_FROM"));
    }
    settings.learn_from_folder.clear();
    ASSERT_TRUE(saveSettings(settings, warnings));
    EXPECT_EQ(loadSettings(warnings).learn_from_folder, "");
    EXPECT_FALSE(rawFile().contains("LEARN_FROM"));
    EXPECT_EQ(warnings.str(), "");
}

TEST_F(SettingsStoreTest, EntryTextsComeBackExactlyAsSaved) {
    // Texts are checked when used, not when saved: whatever the operator typed survives.
    const char* texts[] = {"",        " 1,760 ",     "a=b",     "semi;colon", "quote\"d", "#hash",
                           "[group]", "back\\slash", "ünïcode", "1e3",        "  "};
    // Most of these hold characters with a meaning in INI syntax, or spaces at the ends that a
    // reader trims unless the value is quoted. Two entries carry the same text, so a value that
    // spills into its neighbour's line shows up.
    for (const char* text : texts) {
        SavedSettings settings = defaultSettings();
        settings.entries[Entry::CORE_DIA] = text;
        settings.entries[Entry::DELAY] = text;
        ASSERT_TRUE(saveSettings(settings, warnings)) << text;
        const SavedSettings loaded = loadSettings(warnings);
        EXPECT_EQ(loaded.entries[Entry::CORE_DIA], text);
        EXPECT_EQ(loaded.entries[Entry::DELAY], text);
    }
    EXPECT_EQ(warnings.str(), "");
}

TEST_F(SettingsStoreTest, AnIndexThatNamesNoButtonFallsBackWithAWarning) {
    struct Case {
        const char* text;
        std::int16_t port;  // what loading makes of it as PRINTER_PORT (3 buttons)
        std::int16_t mode;  // and as MOTOR_MODE (2 buttons)
    };
    // One text serves both keys, and the ranges differ: "2" is the third port but lies past the
    // two modes, so it gives port 2 and mode 0. Spaces around a number are accepted, a fraction is
    // not, and the last text is too large for the 16-bit index.
    const Case cases[] = {
        {"0", 0, 0},  {"1", 1, 1}, {"2", 2, 0}, {" 2 ", 2, 0}, {"3", 0, 0},
        {"-1", 0, 0}, {"x", 0, 0}, {"", 0, 0},  {"1.5", 0, 0}, {"99999999999", 0, 0},
    };
    int case_number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        clear();
        // Each file of a length of its own: Qt keeps a parsed file until its size or time
        // changes, and these are written within the same second.
        ++case_number;
        // The text goes in twice, so moving from " 2 " to "3" shortens the file by four characters
        // while the padding grows by eight: the length still changes.
        writeFile(QStringLiteral("[STARTUP]\nPRINTER_PORT=%1\nMOTOR_MODE=%1\nDELAY=7\nPAD=%2\n")
                      .arg(QString::fromUtf8(c.text), QString(case_number * 8, QLatin1Char('x')))
                      .toUtf8()
                      .constData());
        // A new stream for each text, so that an earlier warning cannot pass for this one's.
        std::ostringstream case_warnings;
        const SavedSettings loaded = loadSettings(case_warnings);
        EXPECT_EQ(loaded.printer_port, c.port);
        EXPECT_EQ(loaded.motor_mode, c.mode);
        EXPECT_EQ(loaded.entries[Entry::DELAY], "7") << "the other keys still load";
        // A result of 0 counts as a fallback unless the file said "0". So "3" gives two, "2" gives
        // one (the mode) and "1" none; the check below compares just whether there was one, not
        // how many.
        const int fallbacks = (c.port == 0 && std::string(c.text) != "0" ? 1 : 0) +
                              (c.mode == 0 && std::string(c.text) != "0" ? 1 : 0);
        const std::string said = case_warnings.str();
        EXPECT_EQ(fallbacks > 0, said.find("names no button") != std::string::npos) << said;
    }
}

TEST_F(SettingsStoreTest, AHandEditedTextWithACommaIsOneText) {
    // The INI reader takes an unquoted comma as a list separator, so this arrives as the two items
    // 1 and 760, and loading has to join them again.
    writeFile("[STARTUP]\nWINDINGS=1,760\n");
    EXPECT_EQ(loadSettings(warnings).entries[Entry::WINDINGS], "1,760");
}

TEST_F(SettingsStoreTest, SavingKeepsTheFilesOtherKeys) {
    // One foreign key sits in the program's own group and one in another, so neither rewriting
    // STARTUP from scratch nor dropping unknown groups would pass.
    writeFile("[STARTUP]\nWINDOW_NOTE=keep me\n\n[OTHER]\nx=1\n");
    ASSERT_TRUE(saveSettings(defaultSettings(), warnings));
    QSettings raw(storePath(), QSettings::IniFormat);
    EXPECT_EQ(raw.value("STARTUP/WINDOW_NOTE").toString(), "keep me");
    EXPECT_EQ(raw.value("OTHER/x").toString(), "1");
    EXPECT_EQ(raw.value("STARTUP/DELAY").toString(), "3");
}

TEST_F(SettingsStoreTest, AStoreThatCannotBeReadGivesDefaultsAndIsNotOverwritten) {
    // A directory where the file should be: unreadable and unwritable, even for root.
    ASSERT_TRUE(QDir().mkpath(storePath()));
    const SavedSettings loaded = loadSettings(warnings);
    EXPECT_EQ(loaded.entries[Entry::WINDINGS], "1760");
    EXPECT_NE(warnings.str().find(storePath().toStdString()), std::string::npos)
        << "the warning names the file: " << warnings.str();

    // A separate stream, because the load has already put a warning into the shared one.
    std::ostringstream save_warnings;
    SavedSettings settings = defaultSettings();
    settings.entries[Entry::WINDINGS] = "88";
    EXPECT_FALSE(saveSettings(settings, save_warnings));
    EXPECT_NE(save_warnings.str().find("not saved"), std::string::npos) << save_warnings.str();
    // A refused save must not clear the way for itself by replacing what stands at the path.
    EXPECT_TRUE(QFileInfo(storePath()).isDir());
}

}  // namespace
}  // namespace keldravost

namespace keldravost {
namespace {

// The machine settings: a group of their own, read back as saved, a four-coil machine's file
// left as it always was, and a value that is no setting warned of and replaced by the default.
TEST_F(SettingsStoreTest, TheMachineIsKeptInAGroupOfItsOwn) {
    SavedSettings settings = defaultSettings();
    ASSERT_TRUE(saveSettings(settings, warnings));
    // The group is left out while the machine is the default and the file has none yet.
    EXPECT_FALSE(rawFile().contains("[MACHINE]")) << "a four-coil machine's file changed";

    settings.machine.mode = OutputMode::StepDir;
    settings.machine.winder.microsteps = 32;
    // The lead is held in whole millionths of an inch and written in inches: 314961 becomes
    // 0.314961, with no digit lost on the way back.
    settings.machine.carriage.lead_microinch = 314'961;
    settings.machine.carriage.reversed = true;
    ASSERT_TRUE(saveSettings(settings, warnings));
    EXPECT_TRUE(rawFile().contains("[MACHINE]"));
    EXPECT_TRUE(rawFile().contains("OUTPUT_MODE=step-dir"));
    EXPECT_TRUE(rawFile().contains("CARRIAGE_LEAD_IN=0.314961"));
    EXPECT_EQ(loadSettings(warnings).machine, settings.machine);

    // Back to phases: the group stays, saying so, rather than vanish.
    settings.machine = MachineSettings{};
    ASSERT_TRUE(saveSettings(settings, warnings));
    // The first save of this same default wrote no group, but now the file holds one that says
    // step-dir. Leaving it alone would bring the old machine back at the next load.
    EXPECT_TRUE(rawFile().contains("OUTPUT_MODE=phases"));
    EXPECT_EQ(warnings.str(), "");
}

TEST_F(SettingsStoreTest, AMachineValueThatIsNoSettingIsWarnedOfAndTheDefaultUsed) {
    struct Case {
        const char* line;
        const char* said;
    };
    const std::vector<Case> cases = {
        {"OUTPUT_MODE=steps", "MACHINE/OUTPUT_MODE"},
        {"WINDER_MICROSTEPS=3", "MACHINE/WINDER_MICROSTEPS"},
        {"CARRIAGE_LEAD_IN=-1", "MACHINE/CARRIAGE_LEAD_IN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Empties the shared stream, or the word "instead" from the previous case would satisfy
        // the check for this one.
        warnings.str("");
        writeFile(("[STARTUP]\nDELAY=7\n\n[MACHINE]\nCARRIAGE_MICROSTEPS=8\n" +
                   std::string(c.line) + "\n")
                      .c_str());
        const SavedSettings settings = loadSettings(warnings);
        EXPECT_NE(warnings.str().find(c.said), std::string::npos) << warnings.str();
        EXPECT_NE(warnings.str().find("instead"), std::string::npos);
        // Defaults except for the one valid line: a bad value costs its own setting and not the
        // rest of the group.
        MachineSettings expected;
        expected.carriage.microsteps = 8;  // the sound line is read
        EXPECT_EQ(settings.machine, expected);
    }
}

}  // namespace
}  // namespace keldravost
