#include "PdfCommand.h"
#include "TFormScan.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTextStream>

namespace {

const char* const kUsage = "usage: folvane [IMAGE...]        open the window, with these images loaded\n"
                           "       folvane pdf --help        images to PDF from the command line\n"
                           "       folvane --version\n";

void SetNames() {
    QCoreApplication::setOrganizationName("Kestu");
    QCoreApplication::setApplicationName("folvane");
    QCoreApplication::setApplicationVersion(FOLVANE_VERSION);
}

} // namespace

int main(int argc, char* argv[]) {
    const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (command == "pdf" || command == "--help" || command == "-h" || command == "--version") {
        QCoreApplication app(argc, argv);
        SetNames();
        QTextStream out(stdout);
        QTextStream errors(stderr);
        if (command == "--version") {
            out << "folvane " << FOLVANE_VERSION << "\n";
            return 0;
        }
        if (command != "pdf") {
            out << kUsage;
            return 0;
        }
        return folvane::RunPdfCommand(QCoreApplication::arguments().mid(2), out, errors);
    }
    QApplication app(argc, argv);
    SetNames();
    folvane::TFormScan window;
    window.show();
    return QApplication::exec();
}
