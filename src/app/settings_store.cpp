#include "app/settings_store.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <memory>
#include <optional>

#include <sys/stat.h>

#include "app/kept_aside.h"
#include "app/operator_file.h"
#include "app/settings_text_check.h"

namespace keldravost {

namespace {

constexpr const char* kGroup = "STARTUP";
constexpr const char* kPortKey = "PRINTER_PORT";
constexpr const char* kModeKey = "MOTOR_MODE";
constexpr const char* kStepBoxKey = "STEP_BOX";
constexpr const char* kLearnFromKey = "LEARN_FROM";
constexpr const char* kMachineGroup = "MACHINE";
constexpr int kPortButtons = 3;
constexpr int kModeButtons = 2;

// A settings file is a few hundred bytes; one past this is no settings file, and reading it
// whole would only cost time and memory.
constexpr std::size_t kMaxSettingsBytes = 64 * 1024;
// Damaged lines listed in a warning before the rest are only counted.
constexpr std::size_t kFaultsListed = 5;
constexpr const char* kWhat = "settings file";

// A value as text. A hand-edited line such as WINDINGS=1,760 reads back as a list; it was
// meant as one text.
QString textOf(const QVariant& value) {
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList().join(QLatin1Char(','));
    }
    return value.toString();
}

std::string readText(QSettings& store, const char* key, const std::string& fallback) {
    if (!store.contains(QLatin1String(key))) {
        return fallback;
    }
    return textOf(store.value(QLatin1String(key))).toStdString();
}

std::int16_t readIndex(QSettings& store, const std::string& path, const char* key, int buttons,
                       std::int16_t fallback, std::ostream& warnings) {
    if (!store.contains(QLatin1String(key))) {
        return fallback;
    }
    const QString text = textOf(store.value(QLatin1String(key)));
    bool is_number = false;
    const int index = text.trimmed().toInt(&is_number);
    if (!is_number || index < 0 || index >= buttons) {
        warnings << "keldravost: warning: saved setting " << key << "=\"" << text.toStdString()
                 << "\" in " << path << " names no button (0 to " << buttons - 1 << "); using "
                 << fallback << " instead\n";
        return fallback;
    }
    return static_cast<std::int16_t>(index);
}

// The file's text parsed by Qt's INI reader, which only ever sees a private copy of the
// checked bytes: the operator's file is read once, by readOperatorFile, and written once, by
// saveOperatorFile, and Qt's own locking and saving never touch it.
class ScratchStore {
  public:
    explicit ScratchStore(const std::string& text) {
        if (!folder_.isValid()) {
            return;
        }
        path_ = folder_.filePath(QStringLiteral("KELDRAVOST.conf"));
        QFile file(path_);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(text.data(), static_cast<qint64>(text.size())) !=
                static_cast<qint64>(text.size())) {
            path_.clear();
            return;
        }
        file.close();
        store_ = std::make_unique<QSettings>(path_, QSettings::IniFormat);
    }

    // Null when no private copy could be made (no temporary folder) or Qt could not parse it.
    QSettings* store() const {
        return store_ && store_->status() == QSettings::NoError ? store_.get() : nullptr;
    }
    // What the copy holds after the store wrote it out; nullopt when it could not.
    std::optional<std::string> bytes() {
        if (!store_) {
            return std::nullopt;
        }
        store_->sync();
        if (store_->status() != QSettings::NoError) {
            return std::nullopt;
        }
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        return file.readAll().toStdString();
    }
    QString folder() const { return folder_.path(); }

  private:
    QTemporaryDir folder_;
    QString path_;
    std::unique_ptr<QSettings> store_;
};

// The damaged lines, one per line of the message, the rest counted.
std::string faultList(const SettingsTextCheck& check) {
    std::string list;
    for (std::size_t i = 0; i < check.faults.size() && i < kFaultsListed; ++i) {
        list += "\n  " + check.faults[i];
    }
    if (check.faults.size() > kFaultsListed) {
        list += "\n  and " + std::to_string(check.faults.size() - kFaultsListed) +
                " more damaged lines";
    }
    return list;
}

bool isSymlink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// What becomes of a damaged file when the program ends, as start-up says it. A file behind a
// symlink is left as it is: moving the link would not move the file, and a save through a link
// to nothing is refused.
std::string damagedFileFate(const std::string& path, const char* mend) {
    if (isSymlink(path)) {
        return std::string("The file is left as it is, also when the program ends (") + mend +
               " to save settings again)";
    }
    const std::string kept_as = keptAsideName(path);
    return "When the program ends the file is kept whole as " +
           (kept_as.empty() ? path + ".damaged" : kept_as) +
           ", and the settings are saved afresh in its place";
}

}  // namespace

SavedSettings defaultSettings() {
    SavedSettings defaults;
    defaults.entries = defaultEntries();
    defaults.printer_port = 0;
    defaults.motor_mode = 0;
    return defaults;
}

std::string settingsFilePath() {
    // Where Qt's own store of organisation and application KELDRAVOST has always been, so that
    // the settings of earlier versions keep working.
    return (QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
            QStringLiteral("/KELDRAVOST/KELDRAVOST.conf"))
        .toStdString();
}

SavedSettings loadSettings(std::ostream& warnings) {
    SavedSettings settings = defaultSettings();
    const std::string path = settingsFilePath();
    const OperatorFileRead read = readOperatorFile(path, kMaxSettingsBytes, kWhat);
    if (read.outcome == OperatorFileRead::Outcome::Absent) {
        // The first run; but a link to nothing is the operator's, and would refuse the save at
        // the end, so it is said now.
        if (const std::string target = danglingLinkTarget(path); !target.empty()) {
            warnings << "keldravost: warning: the settings file " << path << " is a symlink to "
                     << target
                     << ", which does not exist; starting with the default settings, which "
                        "cannot be saved there (create the file it points to, or remove the "
                        "link)\n";
        }
        return settings;
    }
    if (read.outcome == OperatorFileRead::Outcome::Refused) {
        warnings << "keldravost: warning: " << read.problem
                 << "; starting with the default settings, which will not be saved over it\n";
        return settings;
    }
    if (read.bytes.empty()) {
        // Said, because an empty file is also what a program halfway through rewriting it
        // leaves for a moment.
        warnings << "keldravost: warning: the settings file " << path
                 << " is empty; starting with the default settings\n";
        return settings;
    }
    const SettingsTextCheck check = checkSettingsText(read.bytes);
    if (!check.is_text) {
        warnings << "keldravost: warning: the settings file " << path
                 << " is not a settings file: " << check.faults.front()
                 << "; starting with the default settings. "
                 << damagedFileFate(path, "fix or remove it") << "\n";
        return settings;
    }
    if (!check.faults.empty()) {
        warnings << "keldravost: warning: the settings file " << path
                 << " is damaged:" << faultList(check) << "\nThe rest of it was read. "
                 << damagedFileFate(path, "fix or remove the damaged lines") << "\n";
    }
    ScratchStore scratch(check.sound_text);
    QSettings* store = scratch.store();
    if (store == nullptr) {
        warnings << "keldravost: warning: the settings file " << path
                 << " could not be read (no temporary copy could be made in "
                 << QDir::tempPath().toStdString() << "); starting with the default settings\n";
        return settings;
    }
    store->beginGroup(QLatin1String(kGroup));
    for (const EntryField& field : kEntryFields) {
        std::string& text = settings.entries[field.entry];
        text = readText(*store, std::string(field.name).c_str(), text);
    }
    settings.printer_port =
        readIndex(*store, path, kPortKey, kPortButtons, settings.printer_port, warnings);
    settings.motor_mode =
        readIndex(*store, path, kModeKey, kModeButtons, settings.motor_mode, warnings);
    settings.step_box = readText(*store, kStepBoxKey, "");
    settings.learn_from_folder = readText(*store, kLearnFromKey, "");
    store->endGroup();
    store->beginGroup(QLatin1String(kMachineGroup));
    for (const MachineField& field : machineFields()) {
        const std::string key(field.key);
        if (!store->contains(QString::fromStdString(key))) {
            continue;
        }
        const std::string text = textOf(store->value(QString::fromStdString(key))).toStdString();
        MachineSettings tried = settings.machine;
        if (const auto problem = field.parse(text, tried)) {
            warnings << "keldravost: warning: saved setting " << kMachineGroup << "/" << key
                     << " in " << path << ": " << *problem << "; using "
                     << field.text(settings.machine) << " instead\n";
            continue;
        }
        settings.machine = tried;
    }
    store->endGroup();
    return settings;
}

bool saveSettings(const SavedSettings& settings, std::ostream& warnings) {
    const std::string path = settingsFilePath();
    const char* not_saved = "keldravost: warning: the settings were not saved: ";
    // The file as it is now, not as it was at start-up: the other keys in it are kept, and a
    // file that cannot be read cleanly is never written over.
    const OperatorFileRead read = readOperatorFile(path, kMaxSettingsBytes, kWhat);
    if (read.outcome == OperatorFileRead::Outcome::Refused) {
        warnings << not_saved << read.problem << '\n';
        return false;
    }
    const SettingsTextCheck check = checkSettingsText(read.bytes);
    bool fresh = read.outcome == OperatorFileRead::Outcome::Absent;
    std::string_view base = read.bytes;
    if (!check.clean()) {
        if (isSymlink(path)) {
            warnings << not_saved << "the settings file " << path
                     << " is damaged:" << faultList(check)
                     << "\nIt was left as it is (fix or remove it to save settings again)\n";
            return false;
        }
        // Closing always saves, and the damaged file is the operator's: it is kept whole under
        // a new name, and the new file starts from its sound lines, so other keys survive.
        const KeptAside kept = keepAside(path);
        if (!kept.problem.empty()) {
            warnings << not_saved << "the settings file is damaged, and " << kept.problem << '\n';
            return false;
        }
        warnings << "keldravost: the settings file " << path << " was damaged:" << faultList(check)
                 << "\nIt is kept whole as " << kept.kept_as
                 << ", and the settings are saved afresh in " << path << '\n';
        fresh = true;
        base = check.sound_text;
    }
    if (fresh) {
        QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
    }
    ScratchStore scratch{std::string(base)};
    QSettings* store = scratch.store();
    if (store == nullptr) {
        warnings << not_saved << "no temporary copy of " << path << " could be made in "
                 << QDir::tempPath().toStdString() << "; the file was left as it is\n";
        return false;
    }
    store->beginGroup(QLatin1String(kGroup));
    auto text = [store](const char* key, const std::string& value) {
        store->setValue(QLatin1String(key), QString::fromStdString(value));
    };
    for (const EntryField& field : kEntryFields) {
        text(std::string(field.name).c_str(), settings.entries[field.entry]);
    }
    text(kPortKey, std::to_string(settings.printer_port));
    text(kModeKey, std::to_string(settings.motor_mode));
    if (settings.step_box.empty()) {
        store->remove(QLatin1String(kStepBoxKey));
    } else {
        text(kStepBoxKey, settings.step_box);
    }
    if (settings.learn_from_folder.empty()) {
        store->remove(QLatin1String(kLearnFromKey));
    } else {
        text(kLearnFromKey, settings.learn_from_folder);
    }
    store->endGroup();
    // A four-coil machine's settings file stays as it always was.
    if (settings.machine != MachineSettings{} ||
        store->childGroups().contains(QLatin1String(kMachineGroup))) {
        store->beginGroup(QLatin1String(kMachineGroup));
        for (const MachineField& field : machineFields()) {
            text(std::string(field.key).c_str(), field.text(settings.machine));
        }
        store->endGroup();
    }
    const std::optional<std::string> bytes = scratch.bytes();
    if (!bytes) {
        warnings << not_saved << "the new contents of " << path
                 << " could not be made in a temporary copy in " << scratch.folder().toStdString()
                 << "; the file was left as it is\n";
        return false;
    }
    const bool was_read = !fresh && read.outcome == OperatorFileRead::Outcome::Read;
    if (const std::string problem =
            saveOperatorFile(path, *bytes, kWhat, was_read ? &read.stamp : nullptr);
        !problem.empty()) {
        warnings << not_saved << problem << '\n';
        return false;
    }
    return true;
}

}  // namespace keldravost
