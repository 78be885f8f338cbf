#include "ApplicationNames.h"
#include "CommandLine.h"
#include "FreedMemory.h"
#include "LibraryMessages.h"
#include "PanelColours.h"
#include "Prompts.h"
#include "ScanCommand.h"
#include "Screenshots.h"
#include "TForm1.h"
#include "TFormScan.h"
#include "document/PdfFile.h"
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

} // namespace

int main(int argc, char* argv[]) {
    folvane::HoldClosedStandardStreams();
    folvane::InstallLibraryMessageHandler();
    if (folvane::MayRecogniseText(argc, argv)) {
        folvane::UseOneEngineThread(argv); // starts the program again, before any thread
    }
    if (const std::optional<int> status = folvane::RunCommandLine(argc, argv)) {
        folvane::EndCommand(*status);
    }

    folvane::ReturnFreedPageMemory();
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

    // Asked over the window once the splash has gone, not at a corner of the screen under it.
    QObject::connect(&splash, &folvane::TForm1::gone, &window,
                     [&window] { window.offerRecovery(); });
    const QStringList files = folvane::WindowImageFiles(QCoreApplication::arguments());
    // The pages are read in the background; the window paints at once and shows them as they come.
    window.openImageFiles(files);
    const QString screenshots = qEnvironmentVariable("FOLVANE_SCREENSHOTS");
    if (!screenshots.isEmpty()) {
        // Once the splash has gone and the pages named are in.
        const QString only = qEnvironmentVariable("FOLVANE_SCREENSHOTS_ONLY");
        auto* poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, &window, [&window, screenshots, only, poll] {
            if (!window.loading()) {
                poll->stop();
                folvane::TakeScreenshots(window, screenshots, only);
            }
        });
        QTimer::singleShot(3500, poll, [poll] { poll->start(200); });
    }
    return QApplication::exec();
}
