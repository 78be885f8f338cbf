#pragma once

#include "document/PageDocument.h"

#include <QLabel>
#include <QMainWindow>

namespace folvane {

// The main window. For now it shows the page count of the document it holds.
class TFormScan : public QMainWindow {
    Q_OBJECT

public:
    explicit TFormScan(QWidget* parent = nullptr);

    PageDocument& document() { return document_; }

private:
    void updatePageCount();

    PageDocument document_;
    QLabel* pageCount_;
};

} // namespace folvane
