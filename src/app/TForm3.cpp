/*
 * Lays out a small fixed-size progress window that stays on top. It only builds the controls;
 * whoever shows the window sets the step text and the bar through the public members.
 */
#include "TForm3.h"

namespace folvane {

TForm3::TForm3(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      Label1(new QLabel("Please Wait", this)), Label2(new QLabel("Compressing Images", this)),
      ProgressBar1(new QProgressBar(this)) {
    setObjectName("Form3");
    setWindowTitle("Processing");
    // Not modal, so showing it does not block input to the other windows.
    setModal(false);
    setFixedSize(370, 99);
    Label1->setObjectName("Label1");
    Label1->move(16, 12);
    Label2->setObjectName("Label2");
    Label2->setGeometry(16, 32, 341, 20);
    QFont bold("Arial");
    bold.setPixelSize(13);
    bold.setBold(true);
    Label2->setFont(bold);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setGeometry(16, 64, 341, 17);
    ProgressBar1->setTextVisible(false);
}

} // namespace folvane
