/*
 * Shows the devices already known at once, then replaces them when the scanner's search answers.
 * The constructor wires the signals, fills the list through showDevices and asks for the search
 * last; a devicesFound answer goes through showDevices again. The device name in the fourth column
 * carries the selection across refills and is what chosen returns.
 */
#include "SourceListDialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace folvane {

SourceListDialog::SourceListDialog(sane::SaneScanner& scanner, const QList<sane::DeviceInfo>& known,
                                   const QString& current, QWidget* parent)
    : QDialog(parent), current_(current) {
    setObjectName("SourceListDialog");
    setWindowTitle("Select Source");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Sources:", this));
    list_ = new QTreeWidget(this);
    list_->setObjectName("SourceList");
    list_->setHeaderLabels({"Scanner", "Vendor", "Model", "Device"});
    list_->setRootIsDecorated(false);
    list_->setAllColumnsShowFocus(true);
    list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(list_, 1);
    state_ = new QLabel(this);
    layout->addWidget(state_);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* select = buttons->addButton("Select", QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);
    connect(list_, &QTreeWidget::currentItemChanged, this,
            [this, select] { select->setEnabled(list_->currentItem() != nullptr); });
    // Disabled until a row is current. The connection above must exist before showDevices runs, as
    // its setCurrentItem is what enables the button.
    select->setEnabled(false);
    resize(520, 260);

    showDevices(known, true);
    // Connected before listDevices asks, so that the answer cannot slip by. With the dialog as
    // context, the connection ends when the dialog is destroyed.
    connect(&scanner, &sane::SaneScanner::devicesFound, this,
            [this](const QList<sane::DeviceInfo>& devices) { showDevices(devices, false); });
    scanner.listDevices();
}

void SourceListDialog::showDevices(const QList<sane::DeviceInfo>& devices, bool searching) {
    // Read before clear deletes the items. current_ counts only while no row is current, so a row
    // picked during the search stays picked if its device is still listed.
    const QString keep = list_->currentItem() ? list_->currentItem()->text(3) : current_;
    list_->clear();
    for (const sane::DeviceInfo& device : devices) {
        auto* item = new QTreeWidgetItem(
            list_, {device.description(), device.vendor, device.model, device.name});
        if (device.name == keep) {
            list_->setCurrentItem(item);
        }
    }
    // Falls back to the first row, so that Select is usable whenever there are devices.
    if (list_->currentItem() == nullptr && list_->topLevelItemCount() > 0) {
        list_->setCurrentItem(list_->topLevelItem(0));
    }
    state_->setText(searching           ? "Looking for scanners..."
                    : devices.isEmpty() ? "No scanners were found."
                                        : QString());
}

std::optional<QString> SourceListDialog::chosen() const {
    // A row is usually current before the user decides, so a cancelled dialog is told apart by its
    // result.
    if (result() != QDialog::Accepted || list_->currentItem() == nullptr) {
        return std::nullopt;
    }
    return list_->currentItem()->text(3);
}

} // namespace folvane
