/*
 * Keeps named strings in a per-user QSettings store that is opened afresh for each read or write,
 * so no state is held between calls. Writing first makes sure the store exists, sets its values
 * and syncs once at the end; reading skips the first step. Two small helpers define the text form
 * of booleans.
 */
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <memory>

namespace folvane {
namespace {

std::unique_ptr<QSettings> OpenStore() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "Kestu",
                                       "folvane");
}

} // namespace

void MakeSettingsStore() {
#ifndef _WIN32
    const QString path = OpenStore()->fileName();
    if (!QFileInfo::exists(path)) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // Append stops the open from emptying a file that appeared after the check above.
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
    }
#endif
}

void WriteSetting(const QString& name, const QString& value) {
    WriteSectionSetting("settings", name, value);
}

QString ReadSetting(const QString& name) {
    return ReadSectionSetting("settings", name);
}

void WriteSectionSetting(const QString& section, const QString& name, const QString& value) {
    MakeSettingsStore();
    const auto settings = OpenStore();
    settings->setValue(section + "/" + name.trimmed(), value.trimmed());
    settings->sync();
}

void WriteSectionSettings(const std::vector<SettingWrite>& writes) {
    MakeSettingsStore();
    const auto settings = OpenStore();
    for (const SettingWrite& write : writes) {
        settings->setValue(write.section + "/" + write.name.trimmed(), write.value.trimmed());
    }
    settings->sync();
}

QString ReadSectionSetting(const QString& section, const QString& name) {
    const auto settings = OpenStore();
    if (settings->status() != QSettings::NoError) {
        return {};
    }
    const QVariant value = settings->value(section + "/" + name);
    // Just a single string counts: an entry that the INI format parses as a list, such as a, b,
    // reads as empty.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QString BoolToSettingText(bool flag) {
    return flag ? "True" : "False";
}

bool SettingTextToBool(const QString& text) {
    // Case does not matter, and any other text, the empty one included, means false.
    return text.toUpper() == "TRUE";
}

} // namespace folvane
