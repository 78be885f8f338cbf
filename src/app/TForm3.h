#pragma once

#include <QDialog>
#include <QLabel>
#include <QProgressBar>

namespace folvane {

// The "Processing" window shown while Save PDF and Preview prepare and write the document.
class TForm3 : public QDialog {
    Q_OBJECT

public:
    explicit TForm3(QWidget* parent = nullptr);

    QLabel* Label1;
    QLabel* Label2; // the step text
    QProgressBar* ProgressBar1;
};

} // namespace folvane
