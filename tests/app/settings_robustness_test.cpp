// The settings file is the operator's: it may be edited by hand, half written by a crash, made
// read-only, or taken away. Whatever it holds, loading never crashes and gives either what the
// file says or the defaults with a warning, and saving never throws away the keys of the file
// that are not the program's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "app/settings_store.h"
#include "app/settings_text_check.h"

namespace keldravost {
namespace {

// Keeps this program's settings out of the user's own, unless another test of this program has
// already chosen a directory for them (the store finds its file only once).
QTemporaryDir& fallbackConfigDirectory() {
    static QTemporaryDir directory;
    return directory;
}
[[maybe_unused]] const bool config_home_chosen =
    ::setenv("XDG_CONFIG_HOME", fallbackConfigDirectory().path().toLocal8Bit().constData(), 0) == 0;

// Keys of somebody else in the same file.
constexpr const char* kOtherKeys = "[OTHER]\nkeep=1\n";

// A literal's bytes, NULs included.
template <std::size_t N>
QByteArray bytes(const char (&text)[N]) {
    return QByteArray(text, N - 1);
}

class SettingsFileAbuse : public testing::Test {
  protected:
    void SetUp() override {
        path_ = QString::fromStdString(settingsFilePath());
        ASSERT_FALSE(path_.startsWith(QDir::homePath() + "/.config/"))
            << "refusing to touch the user's own settings at " << path_.toStdString();
        remove();
        QDir().mkpath(QFileInfo(path_).path());
    }
    void TearDown() override {
        ::chmod(path_.toLocal8Bit().constData(), 0600);
        remove();
    }

    void remove() const {
        QFile::remove(path_);
        QFile::remove(path_ + ".damaged");
        QDir(path_).removeRecursively();
    }

    void write(const QByteArray& contents) const {
        QFile file(path_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
    }

    QByteArray contents() const {
        ::chmod(path_.toLocal8Bit().constData(), 0600);
        QFile file(path_);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static bool permissionsStopUs() { return ::geteuid() != 0; }

    QString path_;
    std::ostringstream warnings;
};

struct DamagedFile {
    const char* name;
    QByteArray contents;
};

class DamagedSettingsFile : public SettingsFileAbuse,
                            public testing::WithParamInterface<DamagedFile> {};

// Every key of the file that is not one of the program's seven, with its value, as the store's
// own reader sees the file.
std::map<QString, QString> othersKeys(const QString& path) {
    QStringList ours = {"PRINTER_PORT", "MOTOR_MODE"};
    for (const EntryField& field : kEntryFields) {
        ours.append(
            QString::fromUtf8(field.name.data(), static_cast<qsizetype>(field.name.size())));
    }
    QSettings raw(path, QSettings::IniFormat);
    std::map<QString, QString> keys;
    for (const QString& key : raw.allKeys()) {
        if (!(key.startsWith("STARTUP/") && ours.contains(key.mid(8)))) {
            keys[key] = raw.value(key).toString();
        }
    }
    return keys;
}

// A good key beside the damage is read as saved, unless the whole file is refused with a
// warning that names it. Saving then keeps every other key the file holds; or keeps the damaged
// file whole under a new name beside it and saves afresh, with the sound keys; or refuses and
// leaves the file exactly as it was.
TEST_P(DamagedSettingsFile, LoadsWhatItCanAndSavingLosesNothing) {
    const QByteArray original = "[STARTUP]\nDELAY=7\n" + GetParam().contents + "\n" + kOtherKeys;
    write(original);

    const SavedSettings loaded = loadSettings(warnings);
    if (loaded.entries[Entry::DELAY] != "7") {
        EXPECT_EQ(loaded.entries[Entry::DELAY], defaultSettings().entries[Entry::DELAY]);
        EXPECT_NE(warnings.str().find(path_.toStdString()), std::string::npos)
            << "the good key was not read, and no warning says why: " << warnings.str();
    }
    EXPECT_GE(loaded.printer_port, 0);
    EXPECT_LE(loaded.printer_port, 2);
    EXPECT_GE(loaded.motor_mode, 0);
    EXPECT_LE(loaded.motor_mode, 1);

    const std::map<QString, QString> others_before = othersKeys(path_);
    SavedSettings changed = loaded;
    changed.entries[Entry::WINDINGS] = "88";
    std::ostringstream save_warnings;
    if (saveSettings(changed, save_warnings)) {
        QFile kept(path_ + ".damaged");
        if (kept.open(QIODevice::ReadOnly)) {
            EXPECT_EQ(kept.readAll(), original) << "the damaged file was not kept whole";
            EXPECT_NE(save_warnings.str().find("kept whole as"), std::string::npos)
                << save_warnings.str();
            if (checkSettingsText(original.toStdString()).is_text) {
                EXPECT_EQ(QSettings(path_, QSettings::IniFormat).value("OTHER/keep").toString(),
                          "1")
                    << "a sound key was lost: " << contents().toStdString();
            }
        } else {
            EXPECT_EQ(othersKeys(path_), others_before) << contents().toStdString();
        }
        std::ostringstream reload_warnings;
        EXPECT_EQ(loadSettings(reload_warnings).entries[Entry::WINDINGS], "88");
    } else {
        EXPECT_FALSE(save_warnings.str().empty());
        EXPECT_EQ(contents(), original) << "a refused save changed the file";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedSettingsFile,
    testing::Values(DamagedFile{"BinaryJunk", bytes("\x00\xff\xfe\x01\x80[\x00=\x00\n\x1b[2J")},
                    DamagedFile{"UnclosedSection", "[STARTUP\nWIRE_GAUGE=30"},
                    DamagedFile{"LinesWithoutEquals", "just some words\n===\n=no key\n"},
                    DamagedFile{"QuotesAndEscapesLeftOpen",
                                "CORE_DIA=\"0.5\nLENGTH=\\\nWIRE_GAUGE=\\x"},
                    DamagedFile{"IndicesThatAreNotNumbers",
                                "PRINTER_PORT=@Variant(\\0\\0\\0\\x7f)\nMOTOR_"
                                "MODE=-99999999999999999999"},
                    DamagedFile{"AVeryLongValue", "WINDINGS=" + QByteArray(200'000, '9')},
                    DamagedFile{"HalfWrittenUtf8", "CORE_DIA=0.2\xc3"}),
    [](const testing::TestParamInfo<DamagedFile>& param_info) {
        return std::string(param_info.param.name);
    });

TEST_F(SettingsFileAbuse, AnUnreadableFileGivesTheDefaultsAndIsNotOverwritten) {
    if (!permissionsStopUs()) {
        GTEST_SKIP() << "running as root, whom file permissions do not stop reading";
    }
    const QByteArray original = QByteArray("[STARTUP]\nDELAY=7\n") + kOtherKeys;
    write(original);
    ASSERT_EQ(::chmod(path_.toLocal8Bit().constData(), 0000), 0);

    const SavedSettings loaded = loadSettings(warnings);
    EXPECT_EQ(loaded.entries[Entry::DELAY], defaultSettings().entries[Entry::DELAY]);
    EXPECT_NE(warnings.str().find(path_.toStdString()), std::string::npos) << warnings.str();

    std::ostringstream save_warnings;
    EXPECT_FALSE(saveSettings(loaded, save_warnings));
    EXPECT_NE(save_warnings.str().find(path_.toStdString()), std::string::npos)
        << save_warnings.str();
    EXPECT_EQ(contents(), original);
}

TEST_F(SettingsFileAbuse, AReadOnlyFileIsReadAndASaveSaysItWasNot) {
    if (!permissionsStopUs()) {
        GTEST_SKIP() << "running as root, whom file permissions do not stop writing";
    }
    const QByteArray original = QByteArray("[STARTUP]\nDELAY=7\n") + kOtherKeys;
    write(original);
    ASSERT_EQ(::chmod(path_.toLocal8Bit().constData(), 0444), 0);

    SavedSettings loaded = loadSettings(warnings);
    EXPECT_EQ(loaded.entries[Entry::DELAY], "7");

    loaded.entries[Entry::DELAY] = "9";
    std::ostringstream save_warnings;
    EXPECT_FALSE(saveSettings(loaded, save_warnings));
    EXPECT_NE(save_warnings.str().find(path_.toStdString()), std::string::npos)
        << save_warnings.str();
    EXPECT_EQ(contents(), original);
}

// The whole program on a damaged file: the calculation of the saved (or default) entries, or
// the calculation's own refusal, but never a crash.
TEST_F(SettingsFileAbuse, TheProgramStartsOnAFileOfJunk) {
    QTemporaryDir home;
    ASSERT_TRUE(QDir().mkpath(home.path() + "/config/KELDRAVOST"));
    {
        QFile junk(home.path() + "/config/KELDRAVOST/KELDRAVOST.conf");
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write(bytes("\x00\xff[STARTUP\n\x01=\x02\nWIRE_GAUGE=\xc3\n"));
    }
    const std::string command = "HOME='" + home.path().toStdString() + "' XDG_CONFIG_HOME='" +
                                home.path().toStdString() +
                                "/config' " KELDRAVOST_BINARY " calc >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2)
        << "exit code " << WEXITSTATUS(status);
}

}  // namespace
}  // namespace keldravost
