#include "TFormScan.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("folvane");
    QApplication::setApplicationVersion(FOLVANE_VERSION);
    folvane::TFormScan window;
    window.show();
    return QApplication::exec();
}
