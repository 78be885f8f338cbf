#include "ApplicationNames.h"
#include "PanelColours.h"
#include "PdfCommand.h"
#include "Prompts.h"
#include "RecoverCommand.h"
#include "TForm1.h"
#include "TFormScan.h"
#include "WorkingFolder.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTextStream>
#include <QTimer>

namespace {

const char* const kUsage =
    "usage: folvane [IMAGE...]        open the window, with every page of these images loaded\n"
    "       folvane pdf --help        images to PDF from the command line\n"
    "       folvane recover --help    pages of a session that ended in a crash\n"
    "       folvane --version\n"
    "\n"
    "With FOLVANE_SCREENSHOTS set to a folder, the window writes main.png, main-dark.png (under a\n"
    "dark desktop theme), settings.png and progress.png there once the pages are shown, and "
    "quits.\n";

void SetNames() {
    folvane::SetApplicationNames();
    QCoreApplication::setApplicationVersion(FOLVANE_VERSION);
}

// Pictures of the three windows, for the documentation and for checking the layout.
void TakeScreenshots(folvane::TFormScan& window, const QString& folder) {
    QDir().mkpath(folder);
    window.grab().save(folder + "/main.png");
    const QPalette desktop = QApplication::palette();
    QApplication::setPalette(folvane::DarkDesktopPalette());
    QCoreApplication::processEvents();
    window.grab().save(folder + "/main-dark.png");
    QApplication::setPalette(desktop);
    folvane::TForm5& settings = window.settingsDialog();
    settings.show();
    QCoreApplication::processEvents();
    settings.grab().save(folder + "/settings.png");
    settings.hide();
    folvane::TForm3& progress = window.progressWindow();
    progress.ProgressBar1->setMaximum(3);
    progress.ProgressBar1->setValue(2);
    progress.show();
    QCoreApplication::processEvents();
    progress.grab().save(folder + "/progress.png");
    progress.hide();
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char* argv[]) {
    const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (command == "recover") {
        QCoreApplication app(argc, argv);
        SetNames();
        QTextStream out(stdout);
        QTextStream errors(stderr);
        return folvane::RunRecoverCommand(QCoreApplication::arguments().mid(2), out, errors);
    }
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
    QGuiApplication::setDesktopFileName("folvane");
    folvane::SettingsValues values;
    folvane::WidgetPrompts prompts;
    folvane::TFormScan window(values, prompts);
    window.attachPageStore(std::make_shared<folvane::PageStore>());
    folvane::TForm1 splash;
    folvane::MakeWorkingFolder();
    splash.showSplash();
    window.show();

    QTimer::singleShot(0, &window, [&window] { window.offerRecovery(); });
    const QStringList files = QCoreApplication::arguments().mid(1);
    if (!files.isEmpty()) {
        QTimer::singleShot(0, &window, [&window, files] {
            QTextStream errors(stderr);
            for (const QString& failure : window.loadImageFiles(files)) {
                errors << "folvane: " << failure << "\n";
            }
            window.showPageCount();
        });
    }
    const QString screenshots = qEnvironmentVariable("FOLVANE_SCREENSHOTS");
    if (!screenshots.isEmpty()) {
        QTimer::singleShot(3500, &window,
                           [&window, screenshots] { TakeScreenshots(window, screenshots); });
    }
    return QApplication::exec();
}
