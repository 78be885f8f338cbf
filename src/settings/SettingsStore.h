#pragma once

#include <QString>

namespace folvane {

// The per-user store of named string values: QSettings in the native format under
// "Kestu"/"folvane", group "settings". Each call opens, writes or reads, and closes.
void WriteSetting(const QString& name, const QString& value); // failures are silent
QString ReadSetting(const QString& name); // "" when missing or unreadable; never creates the store
// The same for a value of another section (group) of the store than "settings".
void WriteSectionSetting(const QString& section, const QString& name, const QString& value);
QString ReadSectionSetting(const QString& section, const QString& name);
// Makes the store exist when it does not, as the window's first load of the settings does.
void MakeSettingsStore();

// Whether loading the settings makes a missing store (the window) or only reads (commands).
enum class StoreAccess { MakeWhenMissing, ReadOnly };

QString BoolToSettingText(bool flag);
bool SettingTextToBool(const QString& text);

} // namespace folvane
