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

// Makes the store exist, as opening the settings key would create it.
void MakeStore(const QSettings& settings) {
#ifndef _WIN32
    const QString path = settings.fileName();
    if (!QFileInfo::exists(path)) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
    }
#else
    (void)settings;
#endif
}

} // namespace

void WriteSetting(const QString& name, const QString& value) {
    const auto settings = OpenStore();
    MakeStore(*settings);
    settings->setValue("settings/" + name.trimmed(), value.trimmed());
    settings->sync();
}

QString ReadSetting(const QString& name) {
    const auto settings = OpenStore();
    MakeStore(*settings);
    if (settings->status() != QSettings::NoError) {
        return {};
    }
    const QVariant value = settings->value("settings/" + name);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QString BoolToSettingText(bool flag) {
    return flag ? "True" : "False";
}

bool SettingTextToBool(const QString& text) {
    return text.toUpper() == "TRUE";
}

} // namespace folvane
