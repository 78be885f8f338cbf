/*
 * Drives the real window through a fixed series of states and saves each as a PNG in the folder.
 * After a change, Settle keeps the event loop turning until the thumbnails, the viewer or the scan
 * have got far enough, because painting happens there. Window size and palette are put back before
 * the next state, so the order of the blocks matters little until the last one, which changes the
 * scan settings and leaves them so.
 */
#include "Screenshots.h"

#include "PageViewer.h"
#include "PanelColours.h"
#include "ScanCommand.h"
#include "ScanProgressPanel.h"
#include "TFormScan.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <functional>

namespace folvane {
namespace {

// Turns the event loop until `done`, for ten seconds at most.
void Settle(const std::function<bool()>& done) {
    const QDeadlineTimer deadline(10000);
    // The loop body runs once even if `done` holds from the start. Running out of time is not
    // reported: the caller goes on and pictures whatever is there.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    } while (!done() && !deadline.hasExpired());
    QCoreApplication::processEvents();
}

// A condition that holds at once still gives the event loop a turn, so that pending layout and
// paint events are handled before the grab.
void Save(QWidget& widget, const QString& file) {
    Settle([] { return true; });
    widget.grab().save(file);
}

} // namespace

void TakeScreenshots(TFormScan& window, const QString& folder, const QString& only) {
    QDir().mkpath(folder);
    if (only == "scale2") {
        TForm5& settings = window.settingsDialog();
        settings.show();
        // The condition never holds, so this waits the full ten seconds.
        Settle([] { return false; }); // a window manager-less screen places it at once
        settings.screen()->grabWindow(0).save(folder + "/scale2.png");
        settings.hide();
        QCoreApplication::exit(0);
        return;
    }
    const auto pagesDrawn = [&window] { return window.EN1->pendingThumbnails() == 0; };
    Settle(pagesDrawn);
    Save(window, folder + "/main.png");

    const QSize size = window.size();
    window.resize(window.minimumSize());
    Settle(pagesDrawn);
    Save(window, folder + "/minimum.png");
    window.resize(size);

    const QPalette desktop = QApplication::palette();
    QApplication::setPalette(DarkDesktopPalette());
    Settle(pagesDrawn);
    Save(window, folder + "/dark.png");
    QApplication::setPalette(desktop);

    if (window.document().count() >= 300) {
        window.resize(1000, 760);
        window.EN1->setSizePercent(ThumbnailView::kSmallestSize);
        Settle(pagesDrawn);
        Save(window, folder + "/grid-300.png");
        window.EN1->setSizePercent(100);
        window.resize(size);
    }
    // Two pages are needed, as indexes 0 and 1 are both selected.
    if (window.document().count() >= 2) {
        window.resize(1000, 760);
        const auto drawn = [&window] { return !window.viewer->drawing(); };
        window.document().selectPage(0);
        window.viewer->open();
        window.viewer->actualSize();
        Settle(drawn);
        Save(window, folder + "/viewer-100.png");
        window.document().selectPage(1);
        Settle(drawn);
        Save(window, folder + "/viewer-fit.png");
        window.viewer->hide();
        window.resize(size);
    }

    TForm5& settings = window.settingsDialog();
    settings.show();
    Save(settings, folder + "/settings.png");
    settings.hide();
    TForm3& progress = window.progressWindow();
    progress.ProgressBar1->setMaximum(3);
    progress.ProgressBar1->setValue(2);
    progress.show();
    Save(progress, folder + "/progress.png");
    progress.hide();
    TakeScannerScreenshots(*window.Twain1, folder);

    // A colour page at 600 dots per inch takes the virtual scanner long enough to be seen coming
    // in; the scan is stopped once the picture is taken.
    window.CheckBox2->setChecked(false);
    window.ComboBox1->setCurrentIndex(5);
    // setCurrentIndex does not send activated, which Qt keeps for choices made by the user, so it
    // is sent by hand for the handlers to run.
    emit window.ComboBox1->activated(5);
    window.ComboBox2->setCurrentIndex(2);
    emit window.ComboBox2->activated(2);
    window.SpeedButton1Click();
    ScanProgressPanel& scanning = *window.scanProgress;
    // Past 5 the bar is visibly filling; a busy bar never gets there, and the picture is then
    // taken after ten seconds.
    Settle([&scanning] { return !scanning.isHidden() && scanning.bar().value() > 5; });
    Save(window, folder + "/scanning.png");
    scanning.stopButton().click();
    // The panel hides when the scan has ended, so the run does not exit in the middle of one.
    Settle([&scanning] { return scanning.isHidden(); });
    // Ends the run without closing the window, which would ask about the unsaved sample pages.
    QCoreApplication::exit(0);
}

} // namespace folvane
