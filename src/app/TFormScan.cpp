#include "TFormScan.h"

namespace folvane {

TFormScan::TFormScan(QWidget* parent) : QMainWindow(parent), pageCount_(new QLabel(this)) {
    setWindowTitle("Folvane");
    setMinimumSize(600, 350);
    setCentralWidget(pageCount_);
    pageCount_->setAlignment(Qt::AlignCenter);
    connect(&document_, &PageDocument::rowsInserted, this, &TFormScan::updatePageCount);
    connect(&document_, &PageDocument::rowsRemoved, this, &TFormScan::updatePageCount);
    connect(&document_, &PageDocument::modelReset, this, &TFormScan::updatePageCount);
    updatePageCount();
}

void TFormScan::updatePageCount() {
    pageCount_->setText(QString::number(document_.count()) + " Page Document");
}

} // namespace folvane
