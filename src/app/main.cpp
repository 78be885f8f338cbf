#include "ApplicationNames.h"
#include "CommandLine.h"
#include "LibraryMessages.h"
#include "PanelColours.h"
#include "Prompts.h"
#include "ScanCommand.h"
#include "TForm1.h"
#include "TFormScan.h"
#include "ocr/OcrEngine.h"
#include "scan/sane/VirtualScanner.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTextStream>
#include <QTimer>

namespace {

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
    folvane::TakeScannerScreenshots(*window.Twain1, folder);
    // Ends the run without closing the window, which would ask about the unsaved sample pages.
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char* argv[]) {
    folvane::InstallLibraryMessageHandler();
    if (folvane::MayRecogniseText(argc, argv)) {
        folvane::UseOneEngineThread(argv); // starts the program again, before any thread
    }
    if (const std::optional<int> status = folvane::RunCommandLine(argc, argv)) {
        return *status;
    }

    QApplication app(argc, argv);
    SetNames();
    QGuiApplication::setDesktopFileName("folvane");
    if (QCoreApplication::arguments().contains("--virtual-scanner")) {
        folvane::sane::UseVirtualScanner(); // before the window starts the scanner
    }
    folvane::SettingsValues values;
    folvane::WidgetPrompts prompts;
    folvane::TFormScan window(values, prompts);
    window.attachPageStore(std::make_shared<folvane::PageStore>());
    folvane::TForm1 splash;
    splash.showSplash();
    window.show();

    QTimer::singleShot(0, &window, [&window] { window.offerRecovery(); });
    const QStringList files = folvane::WindowImageFiles(QCoreApplication::arguments());
    // The pages are read in the background; the window paints at once and shows them as they come.
    window.openImageFiles(files);
    const QString screenshots = qEnvironmentVariable("FOLVANE_SCREENSHOTS");
    if (!screenshots.isEmpty()) {
        QTimer::singleShot(3500, &window,
                           [&window, screenshots] { TakeScreenshots(window, screenshots); });
    }
    return QApplication::exec();
}
