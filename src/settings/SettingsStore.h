#pragma once

#include <QString>
#include <vector>

namespace folvane {

// The per-user store of named string values: QSettings in the native format under
// "Kestu"/"folvane", group "settings". Each call opens, writes or reads, and closes.
void WriteSetting(const QString& name, const QString& value); // failures are silent
QString ReadSetting(const QString& name); // "" when missing or unreadable; never creates the store
// The same for a value of another section (group) of the store than "settings".
void WriteSectionSetting(const QString& section, const QString& name, const QString& value);
// Several values in one opening of the store, put to the disk together: the store is written
// (and flushed) once rather than once a value, which takes a few milliseconds each time.
struct SettingWrite {
    QString section;
    QString name;
    QString value;
};
void WriteSectionSettings(const std::vector<SettingWrite>& writes);
QString ReadSectionSetting(const QString& section, const QString& name);
// Makes the store exist when it does not, as the window's first load of the settings does.
void MakeSettingsStore();

// Whether loading the settings makes a missing store (the window) or only reads (commands).
enum class StoreAccess { MakeWhenMissing, ReadOnly };

QString BoolToSettingText(bool flag);
bool SettingTextToBool(const QString& text);

} // namespace folvane
