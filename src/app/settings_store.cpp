#include "app/settings_store.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

namespace keldravost {

namespace {

constexpr const char* kGroup = "STARTUP";
constexpr const char* kPortKey = "PRINTER_PORT";
constexpr const char* kModeKey = "MOTOR_MODE";
constexpr int kPortButtons = 3;
constexpr int kModeButtons = 2;

// The one store of the program: on Linux the native format is an INI file named .conf in the
// user's config directory.
std::unique_ptr<QSettings> openStore() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("KELDRAVOST"), QStringLiteral("KELDRAVOST"));
}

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

std::int16_t readIndex(QSettings& store, const char* key, int buttons, std::int16_t fallback,
                       std::ostream& warnings) {
    if (!store.contains(QLatin1String(key))) {
        return fallback;
    }
    const QString text = textOf(store.value(QLatin1String(key)));
    bool is_number = false;
    const int index = text.trimmed().toInt(&is_number);
    if (!is_number || index < 0 || index >= buttons) {
        warnings << "keldravost: warning: saved setting " << key << "=\"" << text.toStdString()
                 << "\" in " << store.fileName().toStdString() << " names no button (0 to "
                 << buttons - 1 << "); using " << fallback << " instead\n";
        return fallback;
    }
    return static_cast<std::int16_t>(index);
}

const char* statusProblem(QSettings::Status status) {
    switch (status) {
        case QSettings::AccessError:
            return "cannot be read or written (check its permissions)";
        case QSettings::FormatError:
            return "is not a readable settings file (fix or remove it)";
        case QSettings::NoError:
            break;
    }
    return nullptr;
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
    return openStore()->fileName().toStdString();
}

SavedSettings loadSettings(std::ostream& warnings) {
    SavedSettings settings = defaultSettings();
    const std::unique_ptr<QSettings> opened = openStore();
    QSettings& store = *opened;
    if (const char* problem = statusProblem(store.status())) {
        warnings << "keldravost: warning: the settings file " << store.fileName().toStdString()
                 << ' ' << problem << "; starting with the default settings\n";
        return settings;
    }
    store.beginGroup(QLatin1String(kGroup));
    for (const EntryField& field : kEntryFields) {
        std::string& text = settings.entries.*field.text;
        text = readText(store, std::string(field.name).c_str(), text);
    }
    settings.printer_port =
        readIndex(store, kPortKey, kPortButtons, settings.printer_port, warnings);
    settings.motor_mode = readIndex(store, kModeKey, kModeButtons, settings.motor_mode, warnings);
    return settings;
}

bool saveSettings(const SavedSettings& settings, std::ostream& warnings) {
    const std::unique_ptr<QSettings> opened = openStore();
    QSettings& store = *opened;
    if (const char* problem = statusProblem(store.status())) {
        warnings << "keldravost: warning: the settings were not saved: "
                 << store.fileName().toStdString() << ' ' << problem << '\n';
        return false;
    }
    store.beginGroup(QLatin1String(kGroup));
    auto text = [&store](const char* key, const std::string& value) {
        store.setValue(QLatin1String(key), QString::fromStdString(value));
    };
    for (const EntryField& field : kEntryFields) {
        text(std::string(field.name).c_str(), settings.entries.*field.text);
    }
    text(kPortKey, std::to_string(settings.printer_port));
    text(kModeKey, std::to_string(settings.motor_mode));
    store.endGroup();
    store.sync();
    if (const char* problem = statusProblem(store.status())) {
        warnings << "keldravost: warning: the settings were not saved: "
                 << store.fileName().toStdString() << ' ' << problem << '\n';
        return false;
    }
    return true;
}

}  // namespace keldravost
