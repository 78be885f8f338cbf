#pragma once

#include "scan/sane/SaneScanner.h"

#include <QDialog>
#include <optional>

class QLabel;
class QTreeWidget;

namespace folvane {

// The list of scanners to choose from: each device's plain name, vendor, model and SANE name.
// It asks the scanner thread for the list afresh and fills in when the answer comes, so the
// window never waits on the search.
class SourceListDialog : public QDialog {
    Q_OBJECT

public:
    SourceListDialog(sane::SaneScanner& scanner, const QList<sane::DeviceInfo>& known,
                     const QString& current, QWidget* parent = nullptr);

    // The chosen device's SANE name, once accepted.
    std::optional<QString> chosen() const;
    void showDevices(const QList<sane::DeviceInfo>& devices, bool searching);

private:
    QTreeWidget* list_;
    QLabel* state_;
    QString current_;
};

} // namespace folvane
