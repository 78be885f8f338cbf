#pragma once

#include "scan/sane/SaneTypes.h"

#include <QList>
#include <QPair>
#include <QSize>
#include <QString>
#include <QVariant>

namespace folvane {

// What the scanner's options dialog keeps of a device between starts: the dialog's size and the
// values of the device's options when the user last scanned from the dialog. Kept in the
// settings store's section "scannerdialog", one entry per device under ScannerDialogKey of its
// SANE name. Both scanner paths restore the values before the dialog opens (ScanRequest's
// remembered values), and the dialog writes them when the user asks it to scan.
struct RememberedScannerDialog {
    QSize size;                             // not valid when none was kept
    QList<QPair<QString, QVariant>> values; // by option name, in the device's order
};

inline const QString kScannerDialogSection = "scannerdialog";

// The device's entry; empty (no size, no values) for a device never scanned from the dialog, a
// blank name or an entry that cannot be read.
RememberedScannerDialog RecallScannerDialog(const QString& deviceName);
// Keeps the size and the value of every option the user could set (active, settable, with a
// value) for the device, in place of what was kept before. Does nothing for a blank name.
void RememberScannerDialog(const QString& deviceName, const QList<sane::OptionDescriptor>& options,
                           const QSize& size);
// The device's name as a key of the store: letters, digits, '-' and '.' stay, every other byte of
// its UTF-8 form becomes '_' and two hex digits ("test:0" is "test_3A0"), so that different
// names never share a key and none holds the store's group separators.
QString ScannerDialogKey(const QString& deviceName);

} // namespace folvane
