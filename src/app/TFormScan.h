#pragma once

#include "BackgroundRecognition.h"
#include "Prompts.h"
#include "TForm3.h"
#include "TForm5.h"
#include "ThumbnailView.h"
#include "document/PageLoader.h"
#include "document/PagePreparation.h"
#include "document/PdfSaveJob.h"
#include "document/WorkerPool.h"
#include "pdf/PageParams.h"
#include "scan/twain/SaneTwainControl.h"
#include "scan/twain/TwainSession.h"
#include "scan/wia/SaneWiaLayer.h"
#include "scan/wia/WiaScanSession.h"
#include "settings/SettingsValues.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace folvane {

class PageViewer;
class ScanProgressPanel;

// The main window: the page strip, the page commands, the save commands and the settings.
class TFormScan : public QMainWindow {
    Q_OBJECT

public:
    TFormScan(SettingsValues& values, Prompts& prompts, QWidget* parent = nullptr);

    PageDocument& document() { return document_; }
    TForm5& settingsDialog() { return *Form5; }
    TForm3& progressWindow() { return *Form3; }

    // Loads every page of each image file in the background, in order, at the selected page's
    // position or at the end; with `showCount` the page-count text follows the pages as they
    // arrive. `done` gets the messages of the files that could not be read.
    void loadImageFiles(const QStringList& paths,
                        std::function<void(const QStringList& failures)> done = {},
                        bool showCount = true);
    // True while files are being loaded.
    bool loading() const;
    // Loads image files the user named (dropped, or on the command line) and names those that
    // could not be read in one message.
    void openImageFiles(const QStringList& files);

    // Commands, named after their controls.
    void SpeedButton1Click();  // Scan
    void SpeedButton2Click();  // Save PDF
    void SpeedButton3Click();  // Rotate Left
    void SpeedButton4Click();  // Rotate Right
    void SpeedButton5Click();  // Clear Document
    void SpeedButton6Click();  // Delete Selected Page
    void SpeedButton7Click();  // Help
    void SpeedButton10Click(); // Settings
    void SpeedButton11Click(); // Exit
    void SpeedButton12Click(); // Preview
    void SpeedButton13Click(); // Select
    void Timer1Timer();        // scanner initialisation
    void save1page();          // Save selected page
    void Label3DblClick();     // test load
    void hide_controls();
    void showPageCount();
    // The text layer and archival form the settings ask saves for.
    SnapshotPdfExtras saveExtras();
    // True while Save PDF, Preview or Save selected page is writing its file.
    bool saving() const;

    // Keeps the document's pages in this store from now on; a store that cannot be used, or a
    // page it cannot write, is told once.
    void attachPageStore(std::shared_ptr<PageStore> store);
    // Offers each session an earlier run left behind: Recover, Discard or Later.
    void offerRecovery();

    // The file Help opens: help.html beside the program, or in the installed documentation.
    static QString HelpFile();
    // The name the save dialog suggests: "Scan", the date and the time of day.
    static QString SuggestedFileName();
    // Where Preview writes: the temporary folder's Document.pdf.
    static QString PreviewFile();

    QPushButton* SpeedButton13; // Select
    QLabel* Label2;             // status text
    QLabel* Label1;             // "DPI"
    QComboBox* ComboBox1;       // resolution
    QComboBox* ComboBox2;       // colour mode
    QPushButton* SpeedButton7;  // Help
    QPushButton* SpeedButton11; // Exit
    QLabel* Label3;             // page-count text
    QToolButton* SpeedButton3;
    QToolButton* SpeedButton4;
    QToolButton* SpeedButton6;
    QToolButton* SpeedButton5;
    QToolButton* SpeedButton10;
    ThumbnailView* EN1;
    QPushButton* SpeedButton1;  // Scan
    QCheckBox* CheckBox2;       // Show Scanner Dialog
    QPushButton* SpeedButton12; // Preview
    QPushButton* SpeedButton2;  // Save PDF
    QMenu* PopupMenu1;
    QAction* SaveSelectedPage1;
    QAction* DeletePage1;
    QAction* Cancel1;
    QTimer Timer1;                   // scanner initialisation
    SaneTwainControl* Twain1;        // the scanner control
    TwainSession* twainSession;      // Select, the scanner initialisation, Scan and image receipt
    QString workingFolderProblem_;   // why there is no folder for transfer files, if there is none
    QPushButton* Button3;            // hidden "Scan WIA"
    ScanProgressPanel* scanProgress; // page progress and Stop while scanning
    PageViewer* viewer = nullptr;    // the selected page shown large

    // The scanning path "Use Native WIA Transfer" selects; switching lets go of the device the
    // other one holds.
    ScanPath& scanPath();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Every way out (close box, Alt+F4, Exit) saves the settings and, while there are unsaved
    // pages, asks Save / Discard / Cancel first.
    void closeEvent(QCloseEvent* event) override;

private:
    // The steps of building the window.
    void makeControls(QWidget* backdrop);
    void arrangeControls(QWidget* backdrop);
    void connectCommands();
    void showSettings();
    void makeWindowsAndJobs();
    void makeScanPaths();

    void FormActivate();
    QString initialSaveFolder() const;
    // The save dialog, starting in initialSaveFolder(); remembers the folder chosen.
    QString askSaveFile();
    SaveChoices currentSaveChoices() const;
    void prepareWithProgress(const SaveChoices& choices);
    void setCommandsEnabled(bool enabled);
    void showValues();
    void keepOuterMinimumSize();
    bool dropFilter(QEvent* event); // true when the event was a drop of files, now handled
    // The page viewer, the strip's size and order commands, the header that follows every change
    // and the window's remembered place (TFormScanPages.cpp).
    void setUpPageViews();
    // The selected page, or every page marked in the strip with it.
    void turnMarkedPages(bool right);
    void deleteMarkedPages();

    SettingsValues& values_;
    Prompts& prompts_;
    PageDocument document_;
    PageParams enbParams_; // the record of the single page saved alone
    TForm5* Form5;
    TForm3* Form3;
    bool activated_ = false;
    QString lastSaveFolder_; // of the last save dialog of this run that chose a file

    // Saves write a snapshot of the document off the window thread; `done` runs on the window
    // thread when the file is written or has failed.
    using SaveDone = std::function<void(const QString& error, const std::vector<SnapshotPage>&)>;
    void startSave(const QString& path, std::vector<SnapshotPage> pages,
                   const QString& finishingText, SaveDone done);
    void showSaveProgress(int pagesWritten, int pageCount);
    void saveFinished(const QString& error, const std::vector<SnapshotPage>& records);
    void keepSavedRecords(const std::vector<SnapshotPage>& records);
    void removeSavedPages(const std::vector<SnapshotPage>& saved);
    WorkerPool pool_;
    std::unique_ptr<PdfSaveJob> saveJob_;
    SaveDone saveDone_;
    QString saveFinishingText_;
    std::unique_ptr<PageLoader> loader_;
    // Recognises each page's text as it comes while the text is to be searchable.
    BackgroundRecognition* recognition_ = nullptr;
    QString recognitionLanguages_; // those recognised in now; empty: none
    void followTextSettings();
    void markSavedIfWhole(const std::vector<SnapshotPage>& saved);
    bool exitAnswered_ = false;   // Exit has asked already
    bool closeAfterSave_ = false; // the close box asked for a save first

    // The native path: its layer outlives the page I/O side that holds the engine.
    std::unique_ptr<SaneWiaLayer> wiaLayer_;
    std::unique_ptr<WiaAcquisition> IO1;
    WiaScanSession* wiaSession = nullptr;
    ScanPath* currentPath_ = nullptr;
};

} // namespace folvane
