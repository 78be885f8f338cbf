#pragma once

#include "TTwainControl.h"
#include "imaging/BmpReader.h"

#include <QObject>
#include <QString>
#include <functional>

namespace folvane {

class PageDocument;
class SettingsValues;

// The corrections every scanned page gets from the post-scan settings: a 1-bit page inverted
// when "Correct negative image" is on, any deeper page turned grey when "Convert Color to
// Greyscale" is on; and, on the TWAIN path only (`cutLegal`), a legal-length page cut to letter
// length when "Convert Legal to Letter size" is on.
void CorrectScannedPage(PageImage& image, const SettingsValues& values, bool cutLegal);

// The texts of the scanner state.
inline const QString kNoScannersFound = "No Scanners Found!";
inline const QString kInitializingScanner = "Initializing Scanner";
QString NoScannerMessage(); // ends with the support address from the setting "supportemail"
QString NoScannerSelectedMessage();

// The TWAIN path of scanning: Select, the scanner initialisation, Scan and the receipt of each
// image, with the corrections and the append that follow. It drives its control and the page
// document and tells the window what to show through its signals; the window's handlers only
// call it. Everything runs on the window thread, and nothing here waits on a scanner.
class TwainSession : public QObject {
    Q_OBJECT

public:
    TwainSession(TTwainControl& control, SettingsValues& values, PageDocument& document,
                 QString workingFolder, QObject* parent = nullptr);

    // The control's start at the window's creation.
    void start();
    void select();     // "Select"
    void initialise(); // the initialisation timer, once it has stopped itself
    void scan();       // "Scan"
    void postScan(int flag);

    // The status text the commands share; the window shows it.
    const QString& statusText() const { return statusText_; }
    void setStatusText(const QString& text);

    // The transfer files in the working folder.
    QString fileTransferPath() const { return workingFolder_ + "/twain"; }
    QString memoryTransferPath() const { return workingFolder_ + "/twain.bmp"; }

    // The WIA path's commands, taken instead when "Use Native WIA Transfer" is on.
    std::function<void()> wiaSelect;
    std::function<void()> wiaInitialise;
    std::function<void()> wiaScan;

signals:
    void statusTextChanged(const QString& text);
    void pageCountTextChanged(const QString& text);
    void message(const QString& text);    // shown in a message box
    void initialisationRequested();       // start the initialisation timer
    void scannerListsUpdateRequested();   // show or hide the resolution and colour lists
    void selectedPageCentringRequested(); // centre the selected thumbnail

private:
    template <typename Steps> void guarded(Steps steps);
    void selectSteps();
    void scanSteps();
    void postScanSteps(int flag);
    void receive(const QString& path);
    void acquireAndSave(bool withScannerDialog);

    TTwainControl& control_;
    SettingsValues& values_;
    PageDocument& document_;
    QString workingFolder_;
    QString statusText_ = "Initializing Scanner...";
    DecodedPage holder_; // the image holder: the last image received
};

// Resolution list index to dots per inch: 100, 150, 200, 300, 400, 600; 200 for anything else.
int ResolutionForIndex(int index);

} // namespace folvane
