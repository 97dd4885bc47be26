// The settings file as an operator may leave it (hand-edited, half written, replaced by a link,
// a pipe or a device, huge), what the program says on loading it, and the file after the save
// on close: byte for byte as found whenever it could not be read cleanly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings_store.h"
#include "operator_file_fixtures.h"

namespace keldravost {
namespace {

// Runs two tables of settings files through the program, each row pairing a function that makes
// the file with what must follow. The first suite calls loadSettings and then saveSettings in this
// process on the single path settingsFilePath() gives, so its folder is emptied and made again
// around each case. The second starts the built binary through the shell with a config directory
// of its own and reads its exit code and stderr. Both take a snapshot with whatIsAt before the
// program code runs and compare it afterwards. The directory returned here must be in
// XDG_CONFIG_HOME before settingsFilePath() is first asked.
QTemporaryDir& fallbackConfigDirectory() {
    static QTemporaryDir directory;
    return directory;
}
// A namespace-scope initialiser, so it runs before the tests do. The last argument 0 leaves a
// value already in the environment alone. The bool is there only to make the call happen.
[[maybe_unused]] const bool config_home_chosen =
    ::setenv("XDG_CONFIG_HOME", fallbackConfigDirectory().path().toLocal8Bit().constData(), 0) == 0;

using testing_files::readFile;
// The kind of thing at a path, not following a link, and a regular file's bytes.
using testing_files::whatIsAt;

void put(const std::string& path, const std::string& bytes) {
    testing_files::writeFile(path, bytes);
}

struct SettingsFileCase {
    const char* name;
    // Leaves the settings file (at path) as the operator left it.
    std::function<void(const std::string& path)> make;
    // An empty list is a claim too: loading must then give no warning at all.
    std::vector<const char*> load_says;  // each in the warnings of loading (besides the path)
    const char* delay_loaded;            // DELAY as loaded: read from the file, or the default
    // When false, the save must also leave the file as it was and put nothing beside it.
    bool saves;                          // the save on close writes the file
    // The file could not be read cleanly: the close keeps it whole under a new name beside it,
    // then saves afresh in its place.
    bool kept_aside = false;
};

// DELAY is 7 here and 3 by default, so the loaded value shows whether the file was read. [OTHER]
// stands for keys a save has to carry over. The text is 47 bytes long, so with the 65536
// semicolons of FarTooLarge the file has 65583 bytes, 47 over the limit.
const std::string kGood = "[STARTUP]\nDELAY=7\nCORE_DIA=0.5\n\n[OTHER]\nkeep=1\n";

std::vector<SettingsFileCase> settingsFileCases() {
    return {
        {"SoundFile", [](const std::string& p) { put(p, kGood); }, {}, "7", true},
        {"UnclosedSectionHeader",
         [](const std::string& p) { put(p, "[STARTUP\nDELAY=7\nCORE_DIA=0.5\n"); },
         {"line 1", "[STARTUP", "no closing ]", "kept whole as", ".conf.damaged"},
         "3",
         true,
         true},
        {"RandomBytes",
         [](const std::string& p) {
             // The length is passed because the second byte is NUL: built from the bare literal,
             // the string would end after one byte.
             put(p, std::string("\x8f\x00\x13[STARTUP]\nDELAY=7\n\xff\xfe", 17));
         },
         {"not a settings file", "byte 1 is 0x8F", "kept whole as", ".conf.damaged"},
         "3",
         true,
         true},
        {"UnclosedQuote",
         [](const std::string& p) { put(p, "[STARTUP]\nCORE_DIA=\"0.5\nDELAY=7\nLENGTH=2\n"); },
         {"line 2", "quote", "CORE_DIA=\"0.5", "not closed", "The rest of it was read",
          "kept whole as"},
         "7",
         true,
         true},
        {"BackslashJoiningTheNextLine",
         [](const std::string& p) { put(p, "[STARTUP]\nCORE_DIA=0.5\\\nDELAY=7\n"); },
         {"line 2", "backslash"},
         "7",
         true,
         true},
        {"LineThatIsNoKey",
         [](const std::string& p) { put(p, "[STARTUP]\nDELAY=7\nwinding notes here\n"); },
         {"line 3", "not a KEY=VALUE line"},
         "7",
         true,
         true},
        {"FarTooLarge",
         [](const std::string& p) { put(p, kGood + std::string(64 * 1024, ';')); },
         {"at most 65536 bytes", "default settings"},
         "3",
         false},
        {"Empty", [](const std::string& p) { put(p, ""); }, {"is empty"}, "3", true},
        {"Fifo",
         [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
         {"FIFO", "not a regular file"},
         "3",
         false},
        {"LinkToADevice",
         [](const std::string& p) { ASSERT_EQ(::symlink("/dev/null", p.c_str()), 0); },
         {"character device", "not a regular file"},
         "3",
         false},
        {"Directory",
         [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); },
         {"a directory"},
         "3",
         false},
        // Said at start-up, not first when the window closes and the save is refused.
        {"LinkToNothing",
         [](const std::string& p) { ASSERT_EQ(::symlink("gone.conf", p.c_str()), 0); },
         // The link's target is named in the link's own folder, where it is looked for.
         {"is a symlink to", "gone.conf, which does not exist", "/KELDRAVOST/gone.conf"},
         "3",
         false},
        {"LinkToADotfile",
         [](const std::string& p) {
             // Made in the link's own folder because the link below has a relative target, which
             // the system resolves from where the link is, not from the working directory.
             const std::string real =
                 QFileInfo(QString::fromStdString(p)).path().toStdString() + "/dotfile.conf";
             put(real, kGood);
             ASSERT_EQ(::symlink("dotfile.conf", p.c_str()), 0);
         },
         {},
         "7",
         true},
    };
}

class SettingsFileAsFound : public testing::TestWithParam<SettingsFileCase> {
  protected:
    void SetUp() override {
        path_ = settingsFilePath();
        folder_ = QFileInfo(QString::fromStdString(path_)).path().toStdString();
        ASSERT_FALSE(QString::fromStdString(path_).startsWith(QDir::homePath() + "/.config/"));
        QDir(QString::fromStdString(folder_)).removeRecursively();
        // mkfifo, symlink and mkdir in the cases fail if the parent folder is missing.
        QDir().mkpath(QString::fromStdString(folder_));
    }
    void TearDown() override { QDir(QString::fromStdString(folder_)).removeRecursively(); }

    std::string path_;
    std::string folder_;
};

TEST_P(SettingsFileAsFound, SaysWhatItFoundAndNeverDamagesIt) {
    const SettingsFileCase& c = GetParam();
    c.make(path_);
    // Taken before loading, so a load that altered the file would show up as well as a save that
    // did.
    const std::string before = whatIsAt(path_);
    const std::string dotfile = whatIsAt(folder_ + "/dotfile.conf");

    std::ostringstream load_warnings;
    const SavedSettings loaded = loadSettings(load_warnings);
    const std::string said = load_warnings.str();
    EXPECT_EQ(loaded.entries[Entry::DELAY], c.delay_loaded) << said;
    if (c.load_says.empty()) {
        EXPECT_EQ(said, "");
    } else {
        EXPECT_NE(said.find(path_), std::string::npos) << said;
    }
    // Each phrase is looked for on its own; their order in the warnings is not checked.
    for (const char* words : c.load_says) {
        EXPECT_NE(said.find(words), std::string::npos) << "\"" << words << "\" not in: " << said;
    }

    SavedSettings changed = loaded;
    // None of the cases puts WINDINGS in its file, so the reload below cannot find 968 as
    // something the operator left.
    changed.entries[Entry::WINDINGS] = "968";
    std::ostringstream save_warnings;
    const bool saved = saveSettings(changed, save_warnings);
    EXPECT_EQ(saved, c.saves) << save_warnings.str();
    const std::string kept_as = path_ + ".damaged";
    if (c.kept_aside) {
        // The snapshot holds kind and bytes together, so the kept copy must be a regular file with
        // the same contents.
        EXPECT_EQ(whatIsAt(kept_as), before) << "the damaged file was not kept whole";
        EXPECT_NE(save_warnings.str().find("kept whole as " + kept_as), std::string::npos)
            << save_warnings.str();
        // Hidden and System make the listing show dotfiles, pipes and broken links too, so a
        // leftover temporary or lock file fails the test. QDir sorts by name, which puts the
        // settings file ahead of the same name with .damaged added.
        EXPECT_EQ(
            QDir(QString::fromStdString(folder_))
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden),
            (QStringList{QString::fromStdString(path_).section('/', -1),
                         QString::fromStdString(kept_as).section('/', -1)}));
    } else {
        EXPECT_EQ(whatIsAt(kept_as), "absent") << "a sound or refused file was moved";
    }
    if (c.saves) {
        std::ostringstream reload_warnings;
        EXPECT_EQ(loadSettings(reload_warnings).entries[Entry::WINDINGS], "968");
        // After a save the file must load without complaint, even where the one before it was
        // damaged.
        EXPECT_EQ(reload_warnings.str(), "");
        const std::string file_bytes = readFile(path_);
        // "file:" with nothing after it is a regular file of no bytes, which has no [OTHER] to
        // keep, and a file set aside is replaced by a fresh one. That leaves SoundFile and
        // LinkToADotfile, both made from kGood.
        if (before != "file:" && !c.kept_aside) {
            EXPECT_NE(file_bytes.find("[OTHER]\nkeep=1"), std::string::npos) << file_bytes;
        }
        if (std::string(c.name) == "LinkToADotfile") {
            EXPECT_EQ(whatIsAt(path_), "link:dotfile.conf") << "the link was replaced";
        }
    } else {
        EXPECT_NE(save_warnings.str().find(path_), std::string::npos) << save_warnings.str();
        EXPECT_NE(save_warnings.str().find("not saved"), std::string::npos) << save_warnings.str();
        // For a link this compares the link itself, as whatIsAt does not follow it; the target in
        // the folder is compared on the next line.
        EXPECT_EQ(whatIsAt(path_), before) << "the file was changed by a refused save";
        EXPECT_EQ(whatIsAt(folder_ + "/dotfile.conf"), dotfile);
        // Without QDir::System the FIFO and the link to nothing would be absent from the list, and
        // those cases would fail although the file is still there.
        EXPECT_EQ(
            QDir(QString::fromStdString(folder_))
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden),
            QStringList{QString::fromStdString(path_).section('/', -1)})
            << "something was made beside the settings file";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsFileAsFound, testing::ValuesIn(settingsFileCases()),
                         [](const testing::TestParamInfo<SettingsFileCase>& param_info) {
                             // The name becomes part of the test's name, so it must be unique in
                             // the table and made of letters, digits and underscores.
                             return std::string(param_info.param.name);
                         });

// The whole program on a settings file of its own (a fresh config directory), with a time limit
// so that a program that blocks shows as a failure rather than a hung test run.
struct ProgramOnSettings {
    const char* name;
    std::function<void(const std::string& path)> make;
    // Pasted unquoted into a shell command, so the spaces separate the arguments.
    const char* command;    // arguments of keldravost
    // In the table, 0 goes with a file that is passed over for the defaults, and 2 with an entry
    // that is refused.
    int exit_code;          // the program's exit code
    const char* said;       // in its stderr
    const char* also_said;  // in its stderr too
};

std::vector<ProgramOnSettings> programCases() {
    return {
        {"CalcOnAFifo", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }, "calc", 0, "FIFO",
         "default settings"},
        {"DryRunOnALinkToAFifo",
         [](const std::string& p) {
             ::mkfifo((p + ".pipe").c_str(), 0644);
             ::symlink((p + ".pipe").c_str(), p.c_str());
         },
         "wind --dry-run --keys T", 0, "FIFO", "default settings"},
        {"SavedCoreTheCalculationRefuses",
         [](const std::string& p) { put(p, "[STARTUP]\nCORE_DIA=abc\n"); }, "calc", 2,
         "CORE_DIA \"abc\" comes from the settings file", "--core"},
        {"SavedTurnsTheWindRefuses",
         [](const std::string& p) { put(p, "[STARTUP]\nWINDINGS=-5\n"); }, "wind --dry-run", 2,
         "WINDINGS \"-5\" comes from the settings file", "--turns"},
        {"AGivenEntryIsNotBlamedOnTheFile",
         [](const std::string& p) { put(p, "[STARTUP]\nCORE_DIA=0.3\n"); }, "calc --core abc", 2,
         "Core diameter must be a number", ""},
    };
}

class ProgramOnSettingsFile : public testing::TestWithParam<ProgramOnSettings> {};

// Opening a FIFO to read waits until somebody opens it to write, and nobody does here, so a
// program that simply opened its settings would hang until the time limit.
TEST_P(ProgramOnSettingsFile, NeverBlocksAndSaysWhereAValueCameFrom) {
    const ProgramOnSettings& c = GetParam();
    QTemporaryDir config;
    const std::string folder = config.path().toStdString() + "/KELDRAVOST";
    QDir().mkpath(QString::fromStdString(folder));
    // Spelled out by hand because settingsFilePath() would give the path of this test process, not
    // that of the child.
    const std::string path = folder + "/KELDRAVOST.conf";
    c.make(path);
    const std::string before = whatIsAt(path);
    // Kept outside the settings folder, so the program finds nothing there but what the case made.
    const std::string err = config.path().toStdString() + "/stderr";
    // The variable is set for this one command, so the environment of the other tests stays as it
    // is. KELDRAVOST_BINARY is a string literal that the compiler joins to its neighbours.
    const std::string command = "XDG_CONFIG_HOME='" + config.path().toStdString() +
                                "' timeout 60 " KELDRAVOST_BINARY " " + c.command +
                                " >/dev/null 2>'" + err + "'";
    const int status = std::system(command.c_str());
    // system() returns a wait status, not an exit code; WEXITSTATUS has a meaning only once
    // WIFEXITED holds.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << "124 means it blocked; " << readFile(err);
    const std::string said = readFile(err);
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_NE(said.find(c.also_said), std::string::npos) << said;
    // The file's CORE_DIA of 0.3 is overridden by --core abc, so a message that mentions the
    // settings file would send the operator to the wrong place.
    if (std::string(c.name) == "AGivenEntryIsNotBlamedOnTheFile") {
        EXPECT_EQ(said.find("settings file"), std::string::npos) << said;
    }
    // Neither calc nor a dry run may write the settings, not even to mend a bad value.
    EXPECT_EQ(whatIsAt(path), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramOnSettingsFile, testing::ValuesIn(programCases()),
                         [](const testing::TestParamInfo<ProgramOnSettings>& param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace keldravost
