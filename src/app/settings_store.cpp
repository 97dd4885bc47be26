#include "app/settings_store.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "app/kept_aside.h"
#include "app/operator_file.h"
#include "app/settings_ini.h"
#include "app/settings_text_check.h"
#include "port/file_system.h"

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

// The number a button is saved as: the whole text but the white space around it, a sign allowed.
std::optional<int> buttonIndex(std::string_view text) {
    constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    text = text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
    if (text.front() == '+') {
        text.remove_prefix(1);
    }
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string readText(const SettingsIni& store, const char* key, const std::string& fallback) {
    // A hand-edited line such as WINDINGS=1,760 reads as a list; it comes back as the one text
    // that was meant.
    return store.text(kGroup, key).value_or(fallback);
}

std::int16_t readIndex(const SettingsIni& store, const std::string& path, const char* key,
                       int buttons, std::int16_t fallback, std::ostream& warnings) {
    const std::optional<std::string> text = store.text(kGroup, key);
    if (!text) {
        return fallback;
    }
    const std::optional<int> index = buttonIndex(*text);
    if (!index || *index < 0 || *index >= buttons) {
        warnings << "keldravost: warning: saved setting " << key << "=\"" << *text << "\" in "
                 << path << " names no button (0 to " << buttons - 1 << "); using " << fallback
                 << " instead\n";
        return fallback;
    }
    return static_cast<std::int16_t>(*index);
}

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
    return isLink(path);
}

// Each folder of the way to the settings file that is not there yet (~/.config on a new
// account), made as the one folder makePrivateFolder makes.
void makeFoldersTo(const std::string& path) {
    for (std::size_t slash = path.find_first_of("/\\", 1); slash != std::string::npos;
         slash = path.find_first_of("/\\", slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (!folder.empty() && folder.back() != ':') {
            makePrivateFolder(folder);
        }
    }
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
    // Where the settings of organisation and application KELDRAVOST have always been, so that
    // those of earlier versions keep working.
    return userConfigFolder() + "/KELDRAVOST/KELDRAVOST.conf";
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
    const SettingsIni store = SettingsIni::parse(check.sound_text);
    for (const EntryField& field : kEntryFields) {
        std::string& text = settings.entries[field.entry];
        text = readText(store, std::string(field.name).c_str(), text);
    }
    settings.printer_port =
        readIndex(store, path, kPortKey, kPortButtons, settings.printer_port, warnings);
    settings.motor_mode =
        readIndex(store, path, kModeKey, kModeButtons, settings.motor_mode, warnings);
    settings.step_box = readText(store, kStepBoxKey, "");
    settings.learn_from_folder = readText(store, kLearnFromKey, "");
    for (const MachineField& field : machineFields()) {
        const std::optional<std::string> text = store.text(kMachineGroup, field.key);
        if (!text) {
            continue;
        }
        MachineSettings tried = settings.machine;
        if (const auto problem = field.parse(*text, tried)) {
            warnings << "keldravost: warning: saved setting " << kMachineGroup << "/" << field.key
                     << " in " << path << ": " << *problem << "; using "
                     << field.text(settings.machine) << " instead\n";
            continue;
        }
        settings.machine = tried;
    }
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
        makeFoldersTo(path);
    }
    SettingsIni store = SettingsIni::parse(base);
    for (const EntryField& field : kEntryFields) {
        store.setText(kGroup, field.name, settings.entries[field.entry]);
    }
    store.setText(kGroup, kPortKey, std::to_string(settings.printer_port));
    store.setText(kGroup, kModeKey, std::to_string(settings.motor_mode));
    if (settings.step_box.empty()) {
        store.remove(kGroup, kStepBoxKey);
    } else {
        store.setText(kGroup, kStepBoxKey, settings.step_box);
    }
    if (settings.learn_from_folder.empty()) {
        store.remove(kGroup, kLearnFromKey);
    } else {
        store.setText(kGroup, kLearnFromKey, settings.learn_from_folder);
    }
    // A four-coil machine's settings file stays as it always was.
    if (settings.machine != MachineSettings{} || store.hasSection(kMachineGroup)) {
        for (const MachineField& field : machineFields()) {
            store.setText(kMachineGroup, field.key, field.text(settings.machine));
        }
    }
    const std::string bytes = store.bytes();
    const bool was_read = !fresh && read.outcome == OperatorFileRead::Outcome::Read;
    if (const std::string problem =
            saveOperatorFile(path, bytes, kWhat, was_read ? &read.stamp : nullptr);
        !problem.empty()) {
        warnings << not_saved << problem << '\n';
        return false;
    }
    return true;
}

}  // namespace keldravost
