#pragma once

#include <QString>

namespace folvane {

// The per-user store of named string values: QSettings in the native format under
// "Kestu"/"folvane", group "settings". Each call opens, writes or reads, and closes.
void WriteSetting(const QString& name, const QString& value); // failures are silent
QString ReadSetting(const QString& name);                     // "" when missing or unreadable

QString BoolToSettingText(bool flag);
bool SettingTextToBool(const QString& text);

} // namespace folvane
