#include "app/settings_store.h"

#include <QSettings>
#include <QString>

namespace keldravost {

SavedSettings defaultSettings() {
    SavedSettings defaults;
    defaults.entries = {"0.25", "1.000", "32", "1760", "3"};
    return defaults;
}


SavedSettings loadSettings(std::ostream& /*warnings*/) {
    SavedSettings settings = defaultSettings();
    QSettings store(QSettings::IniFormat, QSettings::UserScope, "KELDRAVOST", "KELDRAVOST");
    store.beginGroup("STARTUP");
    auto text = [&store](const char* key, std::string& field) {
        field = store.value(key, QString::fromStdString(field)).toString().toStdString();
    };
    text("CORE_DIA", settings.entries.CORE_DIA);
    text("LENGTH", settings.entries.LENGTH);
    text("WIRE_GAUGE", settings.entries.WIRE_GAUGE);
    text("WINDINGS", settings.entries.WINDINGS);
    text("DELAY", settings.entries.DELAY);
    return settings;
}

bool saveSettings(const SavedSettings& /*settings*/, std::ostream& /*warnings*/) { return true; }

}  // namespace keldravost
