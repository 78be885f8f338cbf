/*
 * Stores a device's dialog size and option values as one compact JSON text and reads them back.
 * RememberScannerDialog writes an object with the width, the height and a list of [name, value]
 * pairs; RecallScannerDialog parses the same shape and passes over what does not fit it. Both
 * reach the entry through ScannerDialogKey, so changing the key's form would orphan entries
 * already stored.
 */
#include "ScannerDialogMemory.h"

#include "settings/SettingsStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace folvane {

QString ScannerDialogKey(const QString& deviceName) {
    QString key;
    for (const char byte : deviceName.toUtf8()) {
        // Plain char may be signed; the cast keeps bytes above 127 positive, so they come out as
        // two hex digits.
        const auto c = static_cast<unsigned char>(byte);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.') {
            key += QChar(c);
        } else {
            // '_' is itself escaped, to "_5F", so a literal "_3A" in a name becomes "_5F3A" and
            // cannot match an escaped ':'.
            key += QString("_%1").arg(c, 2, 16, QChar('0')).toUpper();
        }
    }
    return key;
}

namespace {

// A value as the option descriptors carry it: numbers as doubles, arrays as lists of doubles.
QVariant ValueFromJson(const QJsonValue& json) {
    if (json.isDouble()) {
        return json.toDouble();
    }
    if (json.isArray()) {
        QVariantList numbers;
        for (const QJsonValue& item : json.toArray()) {
            if (!item.isDouble()) {
                // One item that is not a number voids the whole list, rather than giving back a
                // shortened one.
                return {};
            }
            numbers << item.toDouble();
        }
        return numbers;
    }
    if (json.isBool() || json.isString()) {
        return json.toVariant();
    }
    return {};
}

} // namespace

RememberedScannerDialog RecallScannerDialog(const QString& deviceName) {
    RememberedScannerDialog remembered;
    if (deviceName.trimmed().isEmpty()) {
        return remembered;
    }
    const QByteArray text =
        ReadSectionSetting(kScannerDialogSection, ScannerDialogKey(deviceName)).toUtf8();
    // Missing or broken text parses to an empty object, so the steps below find no size and no
    // options.
    const QJsonObject entry = QJsonDocument::fromJson(text).object();
    const int width = entry.value("width").toInt();
    const int height = entry.value("height").toInt();
    if (width > 0 && height > 0) {
        remembered.size = QSize(width, height);
    }
    for (const QJsonValue& item : entry.value("options").toArray()) {
        const QJsonArray pair = item.toArray();
        if (pair.size() != 2 || !pair[0].isString()) {
            continue;
        }
        if (const QVariant value = ValueFromJson(pair[1]); value.isValid()) {
            remembered.values << qMakePair(pair[0].toString(), value);
        }
    }
    return remembered;
}

void RememberScannerDialog(const QString& deviceName, const QList<sane::OptionDescriptor>& options,
                           const QSize& size) {
    if (deviceName.trimmed().isEmpty()) {
        return;
    }
    QJsonArray values;
    for (const sane::OptionDescriptor& option : options) {
        if (option.name.isEmpty() || !option.active || !option.settable || !option.readable ||
            !option.value.isValid() || option.type == sane::OptionType::Button ||
            option.type == sane::OptionType::Group) {
            continue;
        }
        // A list of pairs keeps the device's order; the members of a QJsonObject would be sorted
        // by name.
        values.append(QJsonArray{option.name, QJsonValue::fromVariant(option.value)});
    }
    QJsonObject entry;
    // isValid accepts a side of zero, but RecallScannerDialog ignores such a size.
    if (size.isValid()) {
        entry.insert("width", size.width());
        entry.insert("height", size.height());
    }
    entry.insert("options", values);
    WriteSectionSetting(kScannerDialogSection, ScannerDialogKey(deviceName),
                        QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact)));
}

} // namespace folvane
